// Operator messages: modal, caption "System Message", error icon, OK button.
// Tests install their own sink to see them without a modal loop.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace tarvix::demo {

using MessageSink = std::function<void(QWidget* parent, const QString& text)>;

// An empty sink restores the message box.
void set_message_sink(MessageSink sink);
void show_message(QWidget* parent, const QString& text);

}  // namespace tarvix::demo
