#include "controls.h"

namespace tarvix::demo {

QGroupBox* group_box(QWidget* parent, const char* name, const char* caption, QRect at) {
    auto* box = new QGroupBox(QString::fromLatin1(caption), parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(at);
    return box;
}

QLabel* label(QWidget* parent, const LabelPlace& place) {
    auto* l = new QLabel(QString::fromLatin1(place.text), parent);
    l->setObjectName(QString::fromLatin1(place.name));
    l->move(place.at);
    l->adjustSize();
    return l;
}

QLineEdit* edit_box(QWidget* parent, const QString& name, QRect at, bool enabled) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setGeometry(at);
    e->setEnabled(enabled);
    return e;
}

QPushButton* button(QWidget* parent, const QString& name, const char* caption, QRect at, bool enabled) {
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setObjectName(name);
    b->setGeometry(at);
    b->setEnabled(enabled);
    return b;
}

QCheckBox* check_box(QWidget* parent, const QString& name, const QString& caption, QRect at) {
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(name);
    c->setGeometry(at);
    // The platform's font is wider than the one the sizes were drawn for: a
    // caption that would be cut off gets the width it needs.
    if (c->sizeHint().width() > at.width()) c->resize(c->sizeHint().width(), at.height());
    c->setEnabled(false);
    return c;
}

QComboBox* drop_down(QWidget* parent, const char* name, const QStringList& items, QRect at) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(false);
    c->addItems(items);
    c->setCurrentIndex(-1);
    c->setGeometry(at);
    // The platform's font is wider than the one the sizes were drawn for: a
    // caption that would be cut off gets the width it needs.
    if (c->sizeHint().width() > at.width()) c->resize(c->sizeHint().width(), at.height());
    c->setEnabled(false);
    return c;
}

}  // namespace tarvix::demo
