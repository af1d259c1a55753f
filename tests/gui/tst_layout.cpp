// Layout of the main window: geometry, captions, start states, pictures, focus.
// Run with QT_QPA_PLATFORM=offscreen.

#include "ui/mainwindowlayout.h"
#include "ui/progressbar.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <memory>

// Most slots check the one form built in initTestCase, which is never shown. Slots that need a
// shown window, or that change a control, build a form of their own so the shared one stays as
// built.
class TstLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void geometry_data();
    void geometry();
    void captions_data();
    void captions();
    void hiddenAtStart_data();
    void hiddenAtStart();

    void form();
    void bannerIsWiderThanClientArea();
    void pictures();
    void stackingOrder();
    void enabledStates();
    void timers();
    void checkBoxElementZero();
    void panelControls();
    void whiteLines();
    void startButton();
    void focusPoliciesAndTabOrder();
    void startButtonHasFocusAfterShow();
    void createCheckBoxElementCopiesElementZero();

private:
    QWidget *widget(const QString &name) const;

    // Owns the shared form. The controls checked below are its descendants, so resetting this
    // pointer in cleanupTestCase destroys them too.
    std::unique_ptr<QWidget> m_form;
    MainWindowControls m_c;
    // Filled in initTestCase so that data rows can name a control by string. A name that was never
    // registered gives nullptr, and each slot rejects that with QVERIFY before using the pointer.
    QHash<QString, QWidget *> m_byName;
};

// Runs once before every slot. It builds the form and checks that each control returned by
// buildMainWindow exists and carries the object name the data rows use.
void TstLayout::initTestCase()
{
    m_form = std::make_unique<QWidget>();
    m_c = buildMainWindow(m_form.get());

    // Only element 0 of the Check1 array is registered. QList::value gives nullptr instead of
    // failing when the array is empty, so QVERIFY2 can then report the missing name.
    const std::pair<const char *, QWidget *> all[] = {
        {"Image1", m_c.Image1},     {"Image2", m_c.Image2},
        {"Label4", m_c.Label4},     {"Label5", m_c.Label5},
        {"Label6", m_c.Label6},     {"Command8", m_c.Command8},
        {"Frame1", m_c.Frame1},     {"Check1", m_c.Check1.value(0)},
        {"Command6", m_c.Command6}, {"ProgressBar1", m_c.ProgressBar1},
        {"Label3", m_c.Label3},     {"Frame2", m_c.Frame2},
        {"Command1", m_c.Command1}, {"Command2", m_c.Command2},
        {"Command3", m_c.Command3}, {"Command4", m_c.Command4},
        {"Command5", m_c.Command5}, {"SaveFile", m_c.SaveFile},
    };
    // Comparing objectName against the key catches two controls whose pointers were swapped, which
    // a null check alone would miss.
    for (const auto &[name, w] : all) {
        QVERIFY2(w, name);
        QCOMPARE(w->objectName(), QLatin1String(name));
        m_byName.insert(QLatin1String(name), w);
    }
    // The check box array starts with exactly one element. createCheckBoxElement makes further
    // boxes, but the caller adds them to the array.
    QCOMPARE(m_c.Check1.size(), 1);
}

void TstLayout::cleanupTestCase()
{
    // Destroys the shared form and every child widget once all slots have run.
    m_form.reset();
}

// Returns nullptr for any name not registered in initTestCase.
QWidget *TstLayout::widget(const QString &name) const
{
    return m_byName.value(name);
}

// Each row gives a rectangle in its parent's coordinates. For example, Check1 at (8, 8) inside
// Frame1, which sits at (8, 96), lands at (16, 104) on the form.
void TstLayout::geometry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("rect");

    const auto row = [](const char *name, const char *parent, int x, int y, int w, int h) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(parent)
                            << QRect(x, y, w, h);
    };
    row("Image1", "form", 0, 0, 408, 91);
    row("Image2", "form", 8, 8, 180, 60);
    row("Label4", "form", 240, 72, 161, 17);
    row("Label5", "form", 240, 8, 161, 17);
    row("Label6", "form", 8, 72, 193, 17);
    row("Command8", "form", 144, 120, 121, 105);
    row("Frame1", "form", 8, 96, 385, 153);
    row("Check1", "Frame1", 8, 8, 353, 25);
    row("Command6", "Frame1", 256, 112, 105, 33);
    row("ProgressBar1", "Frame1", 8, 48, 353, 33);
    row("Label3", "Frame1", 8, 80, 353, 41);
    row("Frame2", "form", 432, 8, 385, 185);
}

void TstLayout::geometry()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, rect);

    QWidget *w = widget(name);
    QVERIFY(w);
    // The name "form" stands for the top-level form, since m_byName holds only the controls built
    // onto it.
    QWidget *expectedParent = parent == QLatin1String("form") ? m_form.get() : widget(parent);
    QCOMPARE(w->parentWidget(), expectedParent);
    // geometry() is relative to the parent. QRect(240, 72, 161, 17) for Label4 ends at right() =
    // 240 + 161 - 1 = 400.
    QCOMPARE(w->geometry(), rect);
}

void TstLayout::captions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");

    // Captions are kept as UTF-16 literals so non-Latin text compares exactly. The spaces around
    // Command8's caption are part of the expected text, and Label3 starts empty.
    const auto row = [](const char *name, const char16_t *caption) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromUtf16(caption);
    };
    row("Command8", u"    启动Orvelle              ");
    row("Command4", u"1下载要升级的文件名");
    row("Command5", u"2提取下载名单");
    row("Command1", u"3下载");
    row("Command3", u"4安装");
    row("Command2", u"5退出");
    row("Command6", u"下一步");
    row("Check1", u"Check1");
    row("SaveFile", u"SaveFile");
    row("Label3", u"");
    row("Label4", u"Orvelle 插件更新程序");
    row("Label5", u"用户交流群：Orvelle 用户群");
    row("Label6", u"https://orvelle.example");
}

void TstLayout::captions()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);

    QWidget *w = widget(name);
    QVERIFY(w);
    QString text;
    // The caption is read according to the widget's kind: any QAbstractButton (the push buttons
    // and the check box), a label, or a line edit. A control of any other kind fails its row.
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        text = button->text();
    else if (auto *label = qobject_cast<QLabel *>(w))
        text = label->text();
    else if (auto *edit = qobject_cast<QLineEdit *>(w))
        text = edit->text();
    else
        QFAIL("no caption");
    QCOMPARE(text, caption);
}

// isHidden, unlike isVisible, ignores ancestors and the fact that the form was never shown. So
// true here means the control itself was hidden explicitly.
void TstLayout::hiddenAtStart_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("hidden");

    const auto row = [](const char *name, bool hidden) {
        QTest::newRow(name) << QString::fromLatin1(name) << hidden;
    };
    row("Frame1", true);
    row("Frame2", true);
    row("Check1", true);
    row("Command6", true);
    row("Command8", false);
    row("Image1", false);
    row("Image2", false);
    row("Label4", false);
    row("Label5", false);
    row("Label6", false);
    row("ProgressBar1", false); // visible within the hidden panel
    row("Label3", false);
}

void TstLayout::hiddenAtStart()
{
    QFETCH(QString, name);
    QFETCH(bool, hidden);

    QWidget *w = widget(name);
    QVERIFY(w);
    QCOMPARE(w->isHidden(), hidden);
}

// Size, minimum and maximum are all 403 x 256, so the window cannot be resized. The title must
// equal both the shared constant and the literal.
void TstLayout::form()
{
    QCOMPARE(m_form->size(), QSize(403, 256));
    QCOMPARE(m_form->minimumSize(), QSize(403, 256));
    QCOMPARE(m_form->maximumSize(), QSize(403, 256));
    QCOMPARE(m_form->windowTitle(), QString::fromUtf16(kProductTitle));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Orvelle"));
    QVERIFY(!m_form->windowIcon().isNull());

    // The form is a plain Window. With CustomizeWindowHint set, only the hints given explicitly
    // appear, which here are the title and the close button, without minimise or maximise.
    const Qt::WindowFlags flags = m_form->windowFlags();
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
}

// Image1 is 408 wide at x 0 while the form is 403 wide. So right() = 407, and 407 + 1 - 403 = 5
// pixels fall past the form's right edge and are clipped.
void TstLayout::bannerIsWiderThanClientArea()
{
    QVERIFY(m_c.Image1->width() > m_form->width());
    QCOMPARE(m_c.Image1->geometry().right() + 1 - m_form->width(), 5);
}

// scaledContents is checked on the shared form. The pixmaps themselves are checked on a fresh
// form, because they are only loaded when a window is first shown.
void TstLayout::pictures()
{
    QVERIFY(m_c.Image1->hasScaledContents());
    QVERIFY(m_c.Image2->hasScaledContents());
    // Read when the window is first shown, not before.
    QWidget form;
    const MainWindowControls c = buildMainWindow(&form);
    QVERIFY(c.Image1->pixmap().isNull());
    QVERIFY(c.Image2->pixmap().isNull());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // These are the pictures' own sizes, not the label sizes; scaledContents stretches them only
    // when they are painted.
    QCOMPARE(c.Image1->pixmap().size(), QSize(1920, 132));
    QCOMPARE(c.Image2->pixmap().size(), QSize(2090, 841));
    QVERIFY(c.Image2->pixmap().hasAlphaChannel()); // white is transparent
    QCOMPARE(QPixmap(QStringLiteral(":/pictures/icon.png")).size(), QSize(32, 32));
    QVERIFY(m_c.Command8->icon().isNull()); // the picture is drawn above the caption
}

// The list is read bottom first, so Image2 and the three lines are drawn over the banner, Command8
// over Frame1, and Frame2 over everything else.
void TstLayout::stackingOrder()
{
    // children() is in stacking order, bottom first.
    QStringList order;
    for (QObject *child : m_form->children()) {
        // Only widgets are counted, because the timers are also children of the form.
        if (child->isWidgetType())
            order << child->objectName();
    }
    const QStringList expected = {
        QStringLiteral("Image1"),   QStringLiteral("Image2"), QStringLiteral("Label4"),
        QStringLiteral("Label5"),   QStringLiteral("Label6"), QStringLiteral("Frame1"),
        QStringLiteral("Command8"), QStringLiteral("Frame2"),
    };
    QCOMPARE(order, expected);
}

// Of the buttons, only Command3 starts disabled.
void TstLayout::enabledStates()
{
    QVERIFY(!m_c.Command3->isEnabled());
    QVERIFY(m_c.Command8->isEnabled());
    QVERIFY(m_c.Command1->isEnabled());
    QVERIFY(m_c.Command2->isEnabled());
    QVERIFY(m_c.Command4->isEnabled());
    QVERIFY(m_c.Command5->isEnabled());
    QVERIFY(m_c.Command6->isEnabled());
}

// Each of the three timers is parented to the form, repeats every 10 ms and has not been started.
void TstLayout::timers()
{
    for (QTimer *timer : {m_c.Timer2, m_c.Timer3, m_c.Timer4}) {
        QVERIFY(timer);
        QCOMPARE(timer->parent(), m_form.get());
        QCOMPARE(timer->interval(), 10);
        QVERIFY(!timer->isSingleShot());
        QVERIFY(!timer->isActive());
    }
    // The names are checked one by one, since the loop above cannot tell which timer it holds.
    QCOMPARE(m_c.Timer2->objectName(), QStringLiteral("Timer2"));
    QCOMPARE(m_c.Timer3->objectName(), QStringLiteral("Timer3"));
    QCOMPARE(m_c.Timer4->objectName(), QStringLiteral("Timer4"));
}

// Element 0 starts as a three-state box in the partially checked state; createCheckBoxElement
// copies this state onto new boxes.
void TstLayout::checkBoxElementZero()
{
    QCheckBox *check = m_c.Check1.value(0);
    QVERIFY(check);
    QVERIFY(check->isTristate());
    QCOMPARE(check->checkState(), Qt::PartiallyChecked);
}

// Both panels are borderless, and the progress bar runs from 0 to 100 and starts at 0. Label3
// wraps its text and shows it as plain text, so any markup appears literally.
void TstLayout::panelControls()
{
    QCOMPARE(m_c.Frame1->frameShape(), QFrame::NoFrame);
    QCOMPARE(m_c.Frame2->frameShape(), QFrame::NoFrame);
    QCOMPARE(m_c.ProgressBar1->minimum(), 0);
    QCOMPARE(m_c.ProgressBar1->maximum(), 100);
    QCOMPARE(m_c.ProgressBar1->value(), 0);
    QVERIFY(m_c.Label3->wordWrap());
    QCOMPARE(m_c.Label3->textFormat(), Qt::PlainText);
    // The five numbered buttons and SaveFile belong to Frame2, not Frame1, so they are hidden
    // along with that panel at start.
    for (QWidget *w :
         {static_cast<QWidget *>(m_c.Command1), static_cast<QWidget *>(m_c.Command2),
          static_cast<QWidget *>(m_c.Command3), static_cast<QWidget *>(m_c.Command4),
          static_cast<QWidget *>(m_c.Command5), static_cast<QWidget *>(m_c.SaveFile)}) {
        QCOMPARE(w->parentWidget(), m_c.Frame2);
    }
}

// The three top lines are white on a transparent background, so they are drawn over the banner
// without a fill.
void TstLayout::whiteLines()
{
    for (QLabel *label : {m_c.Label4, m_c.Label5, m_c.Label6}) {
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(255, 255, 255));
        QVERIFY(!label->autoFillBackground());
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // Fitting is measured with each label's own font against its own width, for example at
        // most 161 pixels for Label4.
        QVERIFY(label->alignment() & Qt::AlignLeft);
        // Short enough to fit on one line.
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                 qPrintable(label->objectName()));
    }
}

// Only the start button has its own font: the first family in the list, exactly 10.5 points,
// normal weight.
void TstLayout::startButton()
{
    const QFont font = m_c.Command8->font();
    QCOMPARE(font.families().value(0), QStringLiteral("宋体"));
    QCOMPARE(font.pointSizeF(), 10.5);
    QCOMPARE(font.weight(), QFont::Normal);
    // Everything else keeps the default font.
    QCOMPARE(m_c.Command6->font(), m_form->font());
    QCOMPARE(m_c.Label4->font(), m_form->font());
}

// The pictures and labels have NoFocus, so Tab never stops on them. Command8 must accept Tab
// focus.
void TstLayout::focusPoliciesAndTabOrder()
{
    for (QWidget *w : {static_cast<QWidget *>(m_c.Image1), static_cast<QWidget *>(m_c.Image2),
                       static_cast<QWidget *>(m_c.Label3), static_cast<QWidget *>(m_c.Label4),
                       static_cast<QWidget *>(m_c.Label5), static_cast<QWidget *>(m_c.Label6)}) {
        QCOMPARE(w->focusPolicy(), Qt::NoFocus);
    }
    QVERIFY(m_c.Command8->focusPolicy() & Qt::TabFocus);
    // Tab moves from Command6 to element 0 of the check box array.
    QCOMPARE(m_c.Command6->nextInFocusChain(), m_c.Check1.value(0));
    // focusWidget records the child that was given focus even though this form was never shown or
    // activated.
    QCOMPARE(m_form->focusWidget(), m_c.Command8);
}

// On a shown, active window the start button must really hold focus. QTRY_COMPARE polls because
// focus arrives through events after activation.
void TstLayout::startButtonHasFocusAfterShow()
{
    QWidget form;
    const MainWindowControls c = buildMainWindow(&form);
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QVERIFY(c.Command8->isVisible());
    QVERIFY(!c.Frame1->isVisible());
    QVERIFY(!c.Frame2->isVisible());
    QTRY_COMPARE(QApplication::focusWidget(), c.Command8);
    QVERIFY(c.Command8->hasFocus());
    // Showing the window must not change its fixed size.
    QCOMPARE(form.size(), QSize(403, 256));
}

// createCheckBoxElement makes a new box modelled on element 0 as it is at the time of the call.
// Three calls check this: one on the freshly built state and two after element 0 has been changed.
void TstLayout::createCheckBoxElementCopiesElementZero()
{
    QWidget form;
    const MainWindowControls c = buildMainWindow(&form);
    QCheckBox *first = c.Check1.value(0);
    QVERIFY(first);

    // Copies the start state.
    QCheckBox *one = createCheckBoxElement(c, 1);
    QVERIFY(one);
    QVERIFY(one != first);
    // createCheckBoxElement does not append the new box; the array still holds only element 0.
    QCOMPARE(c.Check1.size(), 1); // the caller appends
    QCOMPARE(one->parentWidget(), c.Frame1);
    QCOMPARE(one->size(), first->size());
    QCOMPARE(one->x(), first->x());
    QCOMPARE(one->font(), first->font());
    QVERIFY(one->isTristate());
    QCOMPARE(one->checkState(), Qt::PartiallyChecked);
    QVERIFY(one->isHidden());

    // Copies the current state of element 0.
    QFont bigger = first->font();
    // Element 0 is changed in font (3 points larger), size, x and state, so the next copy must
    // follow each of these changes.
    bigger.setPointSizeF(bigger.pointSizeF() + 3);
    first->setFont(bigger);
    first->resize(300, 30);
    first->move(20, first->y());
    first->setCheckState(Qt::Checked);
    QCheckBox *two = createCheckBoxElement(c, 2);
    QCOMPARE(two->size(), QSize(300, 30));
    QCOMPARE(two->x(), 20);
    QCOMPARE(two->font(), bigger);
    QCOMPARE(two->checkState(), Qt::Checked);
    QVERIFY(two->isTristate());
    QVERIFY(two->isHidden());

    // Turning three-state off and unchecking element 0 must carry over to the third box too.
    first->setTristate(false);
    first->setCheckState(Qt::Unchecked);
    QCheckBox *three = createCheckBoxElement(c, 3);
    QVERIFY(!three->isTristate());
    QCOMPARE(three->checkState(), Qt::Unchecked);
}

QTEST_MAIN(TstLayout)
#include "tst_layout.moc"
