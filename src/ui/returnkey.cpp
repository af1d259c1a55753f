#include "ui/returnkey.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

ReturnPressesFocusedButton::ReturnPressesFocusedButton(QWidget *window)
    : QObject(window), m_window(window)
{
    qApp->installEventFilter(this);
}

bool ReturnPressesFocusedButton::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->isAutoRepeat() ||
        (key->modifiers() & ~Qt::KeypadModifier))
        return false;
    auto *button = qobject_cast<QPushButton *>(watched);
    if (!button || !button->hasFocus() || !button->isEnabled() || !button->isVisible() ||
        button->window() != m_window)
        return false;
    event->accept();
    button->click();
    return true;
}
