#pragma once

#include <QVector>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;
class ProgressBar;

// The controls of the main window, under the names the rest of the program uses.
// Built from one geometry table; no logic and no connections live here.
struct MainWindowControls
{
    QLabel *Image1 = nullptr; // banner
    QLabel *Image2 = nullptr; // logo
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QPushButton *Command8 = nullptr; // start button

    QFrame *Frame1 = nullptr;        // plugin panel
    QVector<QCheckBox *> Check1;     // element 0 only; more are added at run time
    QPushButton *Command6 = nullptr; // Next
    ProgressBar *ProgressBar1 = nullptr;
    QLabel *Label3 = nullptr; // progress line

    QFrame *Frame2 = nullptr; // hidden container of the step actions
    QPushButton *Command1 = nullptr;
    QPushButton *Command2 = nullptr;
    QPushButton *Command3 = nullptr;
    QPushButton *Command4 = nullptr;
    QPushButton *Command5 = nullptr;
    QLineEdit *SaveFile = nullptr;
    QTimer *Timer2 = nullptr;
    QTimer *Timer3 = nullptr;
    QTimer *Timer4 = nullptr;
};

// Window title at start, also the caption of every message box.
inline constexpr char16_t kProductTitle[] = u"Orvelle";

// Builds every control as a child of `form`, gives `form` its fixed 403 x 256 client
// area, title and icon, and returns the controls. Pictures come from the resource
// file (":/pictures/...").
MainWindowControls buildMainWindow(QWidget *form);

// Creates check box element `index` (1..3) as a copy of element 0, hidden, inside the
// same panel; the caller places it.
QCheckBox *createCheckBoxElement(const MainWindowControls &controls, int index);

// For each element of Check1, whether it counts as chosen: anything but unchecked, so a
// box left grey is chosen.
QList<bool> chosenStates(const MainWindowControls &controls);
