#include "system.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

namespace {

class WidgetMessageBoxes final : public MessageBoxes
{
public:
    void inform(const QString &text) override
    {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Orvelle"), text, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
};

class ImmediateExit final : public ProgramExit
{
public:
    void endNow() override
    {
        // Every file the program writes is complete before this point; nothing else
        // must run, not even the window's own teardown.
        std::fflush(nullptr);
        std::_Exit(0);
    }
};

} // namespace

std::unique_ptr<MessageBoxes> makeSystemMessageBoxes()
{
    return std::make_unique<WidgetMessageBoxes>();
}

std::unique_ptr<ProgramExit> makeSystemProgramExit()
{
    return std::make_unique<ImmediateExit>();
}

bool installQtChineseTranslations(QCoreApplication &app)
{
    auto *translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
