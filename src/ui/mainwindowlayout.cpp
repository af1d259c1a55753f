#include "ui/mainwindowlayout.h"

#include "ui/picturelabel.h"
#include "ui/progressbar.h"
#include "ui/returnkey.h"

#include <QCheckBox>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QWidget>

#include <iterator>

// The resource file lives in a static library: nothing references its object file, so
// the linker would drop it unless we call its initialiser. Q_INIT_RESOURCE must be used
// outside any namespace.
static void initPictures()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(pictures);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

// ---------------------------------------------------------------------------------------
// The geometry table. Pixels (the design gives twips; 15 twips = 1 px). Positions are in
// the client area of the form, or relative to the containing frame (Frame1, Frame2).
// The rows are in the order the controls are created, which is also the stacking order,
// bottom to top: Image1 lowest, Frame2 highest. (Inside Frame1 the rows follow the tab
// order; Command6 is raised above the rest of the panel.)
// ---------------------------------------------------------------------------------------
enum class Role
{
    Form,
    Image1,
    Image2,
    Label4,
    Label5,
    Label6,
    Frame1,
    Command6,
    Check1,
    ProgressBar1,
    Label3,
    Command8,
    Frame2,
    Command4,
    Command5,
    Command1,
    Command3,
    Command2,
    SaveFile,
    Count
};

struct Place
{
    Role role;
    const char *name;        // object name
    const char16_t *caption; // text / caption / title; nullptr = none
    int x, y, w, h;
};

constexpr Place kPlaces[] = {
    {Role::Form, "form", kProductTitle, 0, 0, 403, 256},
    // Banner: 5 px wider than the client area, cut off at the right edge.
    {Role::Image1, "Image1", nullptr, 0, 0, 408, 91},
    {Role::Image2, "Image2", nullptr, 8, 8, 180, 60},
    {Role::Label4, "Label4", u"Orvelle 插件更新程序", 240, 72, 161, 17},
    {Role::Label5, "Label5", u"用户交流群：Orvelle 用户群", 240, 8, 161, 17},
    {Role::Label6, "Label6", u"https://orvelle.example", 8, 72, 193, 17},
    // Plugin panel and its contents (relative to Frame1).
    {Role::Frame1, "Frame1", nullptr, 8, 96, 385, 153},
    {Role::Command6, "Command6", u"下一步", 256, 112, 105, 33},
    {Role::Check1, "Check1", u"Check1", 8, 8, 353, 25},
    {Role::ProgressBar1, "ProgressBar1", nullptr, 8, 48, 353, 33},
    {Role::Label3, "Label3", u"", 8, 80, 353, 41},
    // Start button.
    {Role::Command8, "Command8", u"    启动Orvelle              ", 144, 120, 121, 105},
    // Hidden container of the step actions; places inside it carry no meaning.
    {Role::Frame2, "Frame2", nullptr, 432, 8, 385, 185},
    {Role::Command4, "Command4", u"1下载要升级的文件名", 8, 8, 177, 25},
    {Role::Command5, "Command5", u"2提取下载名单", 8, 36, 177, 25},
    {Role::Command1, "Command1", u"3下载", 8, 64, 177, 25},
    {Role::Command3, "Command3", u"4安装", 8, 92, 177, 25},
    {Role::Command2, "Command2", u"5退出", 8, 120, 177, 25},
    {Role::SaveFile, "SaveFile", u"SaveFile", 8, 152, 353, 25},
};

constexpr bool tableIsInRoleOrder()
{
    for (int i = 0; i < int(std::size(kPlaces)); ++i) {
        if (int(kPlaces[i].role) != i)
            return false;
    }
    return true;
}
static_assert(std::size(kPlaces) == std::size_t(Role::Count), "one row per role");
static_assert(tableIsInRoleOrder(), "rows must follow the Role order");

constexpr int kTimerIntervalMs = 10;
constexpr const char *kIndexProperty = "controlIndex"; // control-array index (Check1)

const Place &place(Role role)
{
    return kPlaces[int(role)];
}

QString captionOf(Role role)
{
    const char16_t *text = place(role).caption;
    return text ? QString::fromUtf16(text) : QString();
}

// Names `w` after its row and gives it the row's geometry.
template <typename W> W *placed(W *w, Role role)
{
    const Place &p = place(role);
    w->setObjectName(QLatin1String(p.name));
    w->setGeometry(p.x, p.y, p.w, p.h);
    return w;
}

QFont startButtonFont()
{
    // SimSun 10.5 pt, falling back to whatever CJK font is present.
    QFont font(QStringLiteral("宋体"));
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("WenQuanYi Zen Hei"),
                      QStringLiteral("Droid Sans Fallback")});
    font.setPointSizeF(10.5);
    font.setWeight(QFont::Normal);
    return font;
}

// A "graphical style" push button: the picture above the caption, both centred as a
// group. No icon is set on the QPushButton itself, and text() stays the full caption
// (it is drawn without its padding spaces).
class PictureAboveCaptionButton final : public QPushButton
{
public:
    PictureAboveCaptionButton(const QIcon &picture, QWidget *parent)
        : QPushButton(parent), m_picture(picture)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text.clear();
        option.icon = QIcon();
        painter.drawControl(QStyle::CE_PushButton, option); // bevel and focus frame

        QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
        if (isDown() || isChecked()) {
            area.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                           style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
        }

        const QString caption = text().trimmed();
        const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
        const QRect textRect = fontMetrics().boundingRect(area, flags, caption);
        const int gap = caption.isEmpty() ? 0 : 6;
        const int total = kPictureSize + gap + textRect.height();
        const int top = area.top() + qMax(0, (area.height() - total) / 2);

        const QRect pictureRect(area.left() + (area.width() - kPictureSize) / 2, top, kPictureSize,
                                kPictureSize);
        // In colour also when disabled, like the other pictures of the window.
        m_picture.paint(&painter, pictureRect, Qt::AlignCenter, QIcon::Normal);

        const QRect captionRect(area.left(), pictureRect.bottom() + 1 + gap, area.width(),
                                area.bottom() - pictureRect.bottom() - gap);
        style()->drawItemText(&painter, captionRect, flags, palette(), isEnabled(), caption,
                              QPalette::ButtonText);
    }

private:
    static constexpr int kPictureSize = 32;
    QIcon m_picture;
};

QLabel *makePicture(QWidget *form, Role role, const QString &resource)
{
    auto *label = placed(new PictureLabel(resource, form), role);
    label->setScaledContents(true);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

QLabel *makeWhiteLine(QWidget *form, Role role)
{
    auto *label = placed(new QLabel(form), role);
    label->setTextFormat(Qt::PlainText);
    label->setText(captionOf(role));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 255, 255));
    label->setPalette(palette);
    label->setAutoFillBackground(false); // transparent: the banner shows through
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

QPushButton *makeButton(QWidget *parent, Role role)
{
    auto *button = placed(new QPushButton(parent), role);
    button->setText(captionOf(role));
    return button;
}

QFrame *makePanel(QWidget *form, Role role)
{
    auto *frame = placed(new QFrame(form), role);
    frame->setFrameShape(QFrame::NoFrame);
    frame->hide();
    return frame;
}

QTimer *makeTimer(QWidget *form, const char *name)
{
    auto *timer = new QTimer(form);
    timer->setObjectName(QLatin1String(name));
    timer->setInterval(kTimerIntervalMs);
    timer->setSingleShot(false);
    return timer;
}

} // namespace

MainWindowControls buildMainWindow(QWidget *form)
{
    initPictures();
    MainWindowControls c;
    const QIcon icon(QStringLiteral(":/pictures/icon.png"));

    // The form.
    const Place &formPlace = place(Role::Form);
    form->setObjectName(QLatin1String(formPlace.name));
    form->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint);
    form->setFixedSize(formPlace.w, formPlace.h);
    form->setWindowTitle(captionOf(Role::Form));
    form->setWindowIcon(icon);

    // Bottom of the stack first.
    c.Image1 = makePicture(form, Role::Image1, QStringLiteral(":/pictures/banner.jpg"));
    c.Image2 = makePicture(form, Role::Image2, QStringLiteral(":/pictures/logo.gif"));
    c.Label4 = makeWhiteLine(form, Role::Label4);
    c.Label5 = makeWhiteLine(form, Role::Label5);
    c.Label6 = makeWhiteLine(form, Role::Label6);

    // Plugin panel (hidden).
    c.Frame1 = makePanel(form, Role::Frame1);

    // Created in tab order: Command6, Check1(0), ProgressBar1, Label3.
    c.Command6 = makeButton(c.Frame1, Role::Command6);
    c.Command6->hide();

    auto *check = placed(new QCheckBox(c.Frame1), Role::Check1);
    check->setProperty(kIndexProperty, 0);
    check->setText(captionOf(Role::Check1));
    check->setTristate(true);
    check->setCheckState(Qt::PartiallyChecked);
    check->hide();
    c.Check1.append(check);

    c.ProgressBar1 = placed(new ProgressBar(c.Frame1), Role::ProgressBar1);
    c.ProgressBar1->setMaximum(100);
    c.ProgressBar1->setValue(0);
    c.ProgressBar1->setFocusPolicy(Qt::NoFocus);

    c.Label3 = placed(new QLabel(c.Frame1), Role::Label3);
    c.Label3->setTextFormat(Qt::PlainText);
    c.Label3->setWordWrap(true);
    c.Label3->setText(captionOf(Role::Label3));
    c.Label3->setFocusPolicy(Qt::NoFocus);
    // Fixed, as the table places it: a label of changing size would ask the panel to lay
    // itself out again for every new progress line.
    c.Label3->setFixedSize(c.Label3->size());

    QWidget::setTabOrder(c.Command6, check);
    QWidget::setTabOrder(check, c.ProgressBar1);
    QWidget::setTabOrder(c.ProgressBar1, c.Label3);

    // Label3 overlaps the top edge of Command6; keep the button above it so that edge
    // stays clickable.
    c.Command6->raise();

    // Start button.
    auto *start = placed(new PictureAboveCaptionButton(icon, form), Role::Command8);
    start->setText(captionOf(Role::Command8));
    start->setFont(startButtonFont());
    c.Command8 = start;

    // Step actions (hidden container, top of the stack).
    c.Frame2 = makePanel(form, Role::Frame2);
    c.Command4 = makeButton(c.Frame2, Role::Command4);
    c.Command5 = makeButton(c.Frame2, Role::Command5);
    c.Command1 = makeButton(c.Frame2, Role::Command1);
    c.Command3 = makeButton(c.Frame2, Role::Command3);
    c.Command3->setEnabled(false);
    c.Command2 = makeButton(c.Frame2, Role::Command2);
    c.SaveFile = placed(new QLineEdit(c.Frame2), Role::SaveFile);
    // It holds each download's destination and is never shown (its container stays hidden):
    // showing nothing spares laying the new path out, about 80,000 instructions a download.
    c.SaveFile->setEchoMode(QLineEdit::NoEcho);
    c.SaveFile->setText(captionOf(Role::SaveFile));

    c.Timer2 = makeTimer(form, "Timer2");
    c.Timer3 = makeTimer(form, "Timer3");
    c.Timer4 = makeTimer(form, "Timer4");

    new ReturnPressesFocusedButton(form);

    // The start button is the only visible control that takes focus; it has it when the
    // window opens.
    c.Command8->setFocus(Qt::OtherFocusReason);
    return c;
}

QList<bool> chosenStates(const MainWindowControls &controls)
{
    QList<bool> chosen;
    for (const QCheckBox *box : controls.Check1)
        chosen.append(box->checkState() != Qt::Unchecked);
    return chosen;
}

QCheckBox *createCheckBoxElement(const MainWindowControls &controls, int index)
{
    Q_ASSERT(!controls.Check1.isEmpty() && controls.Check1.first());
    const QCheckBox *first = controls.Check1.first();

    auto *box = new QCheckBox(controls.Frame1);
    box->setObjectName(first->objectName());
    box->setProperty(kIndexProperty, index);
    box->setText(first->text());
    box->setFont(first->font());
    box->setTristate(first->isTristate());
    box->setCheckState(first->checkState());
    box->setFocusPolicy(first->focusPolicy());
    box->setGeometry(first->x(), first->y(), first->width(), first->height());
    box->hide();
    return box;
}
