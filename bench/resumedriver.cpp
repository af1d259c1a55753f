// A plugin cut off at half by the server, then the next run: how much the server sends
// the second time, and how long that run takes against fetching the file whole.
//   resumedriver <size in MiB>
// Serves the file itself (the loopback test server, which can cut a body short) and
// prints one line:
//   size_bytes=<n> second_run_sent_bytes=<n> second_run_ms=<ms> whole_ms=<ms> whole=<0|1>
#include "app/form1.h"
#include "platform/system.h"
#include "ui/application.h"
#include "testhttpserver.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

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

ScriptedResponse plugin(qint64 size)
{
    ScriptedResponse response;
    response.generatedSize = size;
    response.honourRange = true;
    response.headers = {{QByteArrayLiteral("ETag"), QByteArrayLiteral("\"bench-1\"")}};
    return response;
}

// One run of the plugin queue over `entry` in `folder`, from the first request to the
// choice panel, in ms; -1 when it did not get there.
qint64 runQueue(const QString &folder, const QByteArray &entry, int maxRetries)
{
    SilentMessages messages;
    NoExit exit;
    auto starter = makeSystemProgramStarter();
    auto connectivity = makeSystemConnectivity();
    Form1Setup setup;
    setup.programFolder = folder;
    setup.transferLimits.maxRetries = maxRetries;
    Form1 form(setup, {messages, exit, *starter, *connectivity});
    form.open();
    form.DownList[0] = entry;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!form.Command6->isHidden())
            loop.quit();
    });
    poll.start(4);
    QElapsedTimer clock;
    clock.start();
    Form1::press(form.Command1);
    QTimer::singleShot(600 * 1000, &loop, [&] { loop.exit(1); });
    return loop.exec() == 0 ? clock.elapsed() : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto app = makeApplication(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const qint64 size = (args.size() == 2 ? args.at(1).toLongLong() : 0) << 20;
    if (size <= 0) {
        std::fprintf(stderr, "usage: resumedriver <size in MiB>\n");
        return 2;
    }
    TestHttpServer server;
    QTemporaryDir whole, resumed;
    if (!server.listen() || !whole.isValid() || !resumed.isValid())
        return 1;
    const QString target = QStringLiteral("/files/big.bin");
    const QByteArray entry = "Big|" + server.url(target).toEncoded();

    server.route(target, plugin(size));
    const qint64 wholeMs = runQueue(whole.path(), entry, 0);

    // The first run gives up at the cut (no retry), as a run ended by a lost link would.
    ScriptedResponse cut = plugin(size);
    cut.closeAfterBytes = size / 2;
    server.route(target, cut);
    runQueue(resumed.path(), entry, 0);

    server.route(target, plugin(size));
    server.clearRequests();
    const qint64 secondMs = runQueue(resumed.path(), entry, 3);

    QFile file(resumed.filePath(QStringLiteral("Pelmora/big.bin")));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const bool arrived = file.open(QIODevice::ReadOnly) && hash.addData(&file);
    QCryptographicHash expected(QCryptographicHash::Sha256);
    for (qint64 at = 0; at < size; at += 1 << 20)
        expected.addData(TestHttpServer::patternBytes(at, std::min<qint64>(1 << 20, size - at)));
    const bool intact = arrived && file.size() == size && hash.result() == expected.result();

    std::printf(
        "size_bytes=%lld second_run_sent_bytes=%lld second_run_ms=%lld whole_ms=%lld whole=%d\n",
        static_cast<long long>(size), static_cast<long long>(server.bodyBytesSent(target)),
        static_cast<long long>(secondMs), static_cast<long long>(wholeMs), intact ? 1 : 0);
    return wholeMs >= 0 && secondMs >= 0 && intact ? 0 : 1;
}
