/*
 * Routes each operator message to one replaceable sink, or to a modal critical box while that sink
 * is empty.
 */
#include "messages.h"

#include <QMessageBox>

namespace tarvix::demo {
namespace {

MessageSink& sink() {
    static MessageSink current;
    return current;
}

}  // namespace

void set_message_sink(MessageSink s) { sink() = std::move(s); }

void show_message(QWidget* parent, const QString& text) {
    if (sink()) sink()(parent, text);
    else QMessageBox::critical(parent, QStringLiteral("System Message"), text, QMessageBox::Ok);
}

}  // namespace tarvix::demo
