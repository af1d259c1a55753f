// A process for the durability tests to kill at an awkward moment.
//   killchild download <program folder> <server base>   runs a window from Start on
//   killchild settings <program folder>                 rewrites setup2.ini in a loop
#include "platform/files.h"
#include "app/form1.h"
#include "platform/system.h"

#include <QApplication>

namespace {

class SilentMessages final : public MessageBoxes
{
public:
    void inform(const QString &) override {}
};

class NoExit final : public ProgramExit
{
public:
    void endNow(int) override {}
};

int rewriteSettingsForever(const QString &folder)
{
    // Two versions of a settings file, large enough that a rewrite takes a while.
    const QByteArray first = "2.0\r\n" + QByteArray(256 * 1024, 'a') + "\r\nlist=x\r\n";
    const QByteArray second = "3.0\r\n" + QByteArray(256 * 1024, 'b') + "\r\nlist=x\r\n";
    for (quint64 i = 0;; ++i) {
        StagedFile file(folder + QStringLiteral("/setup2.ini"));
        if (!file.open() || !file.write(i % 2 ? second : first) ||
            !file.commit(StagedFile::Durability::Synced))
            return 1;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args.at(1) == u"settings")
        return rewriteSettingsForever(args.at(2));
    if (args.size() < 4 || args.at(1) != u"download")
        return 2;

    SilentMessages messages;
    NoExit exit;
    auto starter = makeSystemProgramStarter();
    auto connectivity = makeSystemConnectivity();
    Form1Setup setup;
    setup.programFolder = args.at(2);
    setup.serverBase = args.at(3);
    Form1 form(setup, {messages, exit, *starter, *connectivity});
    form.open();
    form.Command8_Click();
    return app.exec();
}
