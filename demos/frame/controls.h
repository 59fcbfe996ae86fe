// Controls placed at fixed positions inside a parent, named as the program names them.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <QStringList>

#include "frame_record.h"

namespace tarvix::demo {

QGroupBox* group_box(QWidget* parent, const char* name, const char* caption, QRect at);
QLabel* label(QWidget* parent, const LabelPlace& place);
// An edit box, enabled or not.
QLineEdit* edit_box(QWidget* parent, const QString& name, QRect at, bool enabled);
// A button, disabled until a connection is open unless `enabled`.
QPushButton* button(QWidget* parent, const QString& name, const char* caption, QRect at, bool enabled = false);
// A check box, disabled and unchecked.
QCheckBox* check_box(QWidget* parent, const QString& name, const QString& caption, QRect at);
// A drop-down list without typing, disabled, no item selected.
QComboBox* drop_down(QWidget* parent, const char* name, const QStringList& items, QRect at);

}  // namespace tarvix::demo
