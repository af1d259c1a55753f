#pragma once

#include <QObject>

class QWidget;

// Return (and Enter on the keypad) presses the push button that has the focus, as on
// Windows; Space still does, as everywhere. Qt does this only inside dialogs. Watches
// the whole application, so buttons created after the window are covered too; reacts
// only inside `window`.
class ReturnPressesFocusedButton final : public QObject
{
    Q_OBJECT

public:
    explicit ReturnPressesFocusedButton(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
};
