#include "ui/application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

#include <optional>

namespace {

constexpr qsizetype kLinesInView = 12;

class WidgetMessageBoxes final : public MessageBoxes
{
public:
    void inform(const QString &text) override
    {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Orvelle"), text, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        // A reason is something a user may want to pass on: it can be selected and copied.
        box.setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A long report keeps its first lines in view and the whole in a details area
        // that scrolls, so no line is cut off at the screen's edge.
        const QStringList lines = text.split(u'\n');
        if (lines.size() > kLinesInView) {
            box.setText(lines.mid(0, kLinesInView - 1).join(u'\n') + QStringLiteral("\n……\n") +
                        lines.constLast());
            box.setDetailedText(text);
        }
        box.exec();
    }
};

#ifndef Q_OS_WIN
// Sets an environment variable for the making of the application object only.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char *name, const QByteArray &value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_wasSet;
    QByteArray m_old;
};

const QByteArray kOffscreen = QByteArrayLiteral("offscreen");

bool offscreenAskedFor()
{
    return qgetenv("QT_QPA_PLATFORM").startsWith(kOffscreen);
}

// The platforms Qt tries in turn: the one the environment names or the session's own,
// then offscreen, so a display that is named but gone ends nothing.
QByteArray platformsToTry()
{
    QByteArray asked = qgetenv("QT_QPA_PLATFORM");
    if (asked.isEmpty()) {
        const bool wayland =
            !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
            (qgetenv("XDG_SESSION_TYPE") == "wayland" || qEnvironmentVariableIsEmpty("DISPLAY"));
        asked = wayland ? QByteArrayLiteral("wayland;xcb") : QByteArrayLiteral("xcb");
    }
    return asked.contains(kOffscreen) ? asked : asked + ';' + kOffscreen;
}
#endif

} // namespace

std::unique_ptr<MessageBoxes> makeSystemMessageBoxes()
{
    return std::make_unique<WidgetMessageBoxes>();
}

std::unique_ptr<QApplication> makeApplication(int &argc, char **argv, bool headless)
{
#ifdef Q_OS_WIN
    // Qt's own event loop is the only one there, and every session has a desktop.
    Q_UNUSED(headless);
    return std::make_unique<QApplication>(argc, argv);
#else
    std::optional<ScopedEnvironment> loop;
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        loop.emplace("QT_NO_GLIB", "1");
    ScopedEnvironment platform("QT_QPA_PLATFORM", headless ? kOffscreen : platformsToTry());
    return std::make_unique<QApplication>(argc, argv);
#endif
}

bool displayReached()
{
#ifdef Q_OS_WIN
    return true;
#else
    return QGuiApplication::platformName() != QLatin1String(kOffscreen) || offscreenAskedFor();
#endif
}

bool installQtChineseTranslations(QCoreApplication &app)
{
    auto *translator = new QTranslator(&app);
    // qt_zh_CN is the name Qt's deployment gives the one file of every module's catalogue
    // the program uses; where Qt is installed as a whole it loads qtbase_zh_CN and the rest.
    if (!translator->load(QStringLiteral("qt_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
