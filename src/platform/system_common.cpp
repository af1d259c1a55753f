#include "system.h"

#include "console.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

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
            box.setText(lines.mid(0, kLinesInView - 1).join(u'\n') + QStringLiteral("\n……\n")
                        + lines.constLast());
            box.setDetailedText(text);
        }
        box.exec();
    }
};

class ConsoleMessages final : public MessageBoxes
{
public:
    void inform(const QString &text) override { Console::write(stderr, text + u'\n'); }
};

class ImmediateExit final : public ProgramExit
{
public:
    void endNow(int code) override
    {
        // Every file the program writes is complete before this point; nothing else
        // must run, not even the window's own teardown.
        std::fflush(nullptr);
        std::_Exit(code);
    }
};

} // namespace

std::unique_ptr<MessageBoxes> makeSystemMessageBoxes()
{
    return std::make_unique<WidgetMessageBoxes>();
}

std::unique_ptr<MessageBoxes> makeConsoleMessages()
{
    return std::make_unique<ConsoleMessages>();
}

std::unique_ptr<ProgramExit> makeSystemProgramExit()
{
    return std::make_unique<ImmediateExit>();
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
