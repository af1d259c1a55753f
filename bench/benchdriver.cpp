// Runs the window from Start over the real transfer path and reports how long it took.
//   benchdriver <program folder> <server base>
// The program folder holds setup2.ini; the server holds the manifest and the plugin list.
// Prints one line once the choice panel shows (or the program ends on its own):
//   elapsed_ms=<ms from Start> queue_ms=<ms from the queue's first step> peak_rss_kib=<peak
//   resident set>
// The queue's first step is the first press of Command1, which requests the first plugin;
// before it come the manifest, the list and the two 10 ms step timers between them.
// and a note on stderr with how many plugins the run recorded as done.
#include "app/form1.h"
#include "platform/system.h"
#include "ui/application.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {

class SilentMessages final : public MessageBoxes
{
public:
    void inform(const QString &) override {}
};

class NotedExit final : public ProgramExit
{
public:
    void endNow(int) override { called = true; }
    bool called = false;
};

rusage selfUsage()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage;
}

long long cpuMs(const rusage &usage)
{
    const auto ms = [](const timeval &t) { return (t.tv_sec * 1000LL) + (t.tv_usec / 1000); };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

} // namespace

int main(int argc, char *argv[])
{
    // Offscreen unless the caller picked a platform, e.g. QT_QPA_PLATFORM=xcb with a DISPLAY.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto app = makeApplication(argc, argv); // as the program makes it
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: benchdriver <program folder> <server base>\n");
        return 2;
    }
    bool limitGiven = false;
    const int limitSeconds = qEnvironmentVariableIntValue("BENCH_RUN_TIMEOUT_S", &limitGiven);

    SilentMessages messages;
    NotedExit exit;
    auto starter = makeSystemProgramStarter();
    auto connectivity = makeSystemConnectivity();
    Form1Setup setup;
    setup.programFolder = QDir(args.at(1)).absolutePath(); // as the program's own folder is
    setup.serverBase = args.at(2);
    Form1 form(setup, {messages, exit, *starter, *connectivity});
    form.open();

    QElapsedTimer sinceStart;
    QElapsedTimer sinceQueue;
    QObject::connect(form.Command1, &QPushButton::clicked, [&] {
        if (!sinceQueue.isValid())
            sinceQueue.start();
    });
    int result = 0;
    const auto finish = [&](const char *how, int code) {
        const qint64 elapsed = sinceStart.elapsed();
        const qint64 queue = sinceQueue.isValid() ? sinceQueue.elapsed() : 0;
        const rusage usage = selfUsage();
        std::printf("elapsed_ms=%lld queue_ms=%lld peak_rss_kib=%ld\n",
                    static_cast<long long>(elapsed), static_cast<long long>(queue),
                    usage.ru_maxrss); // KiB on Linux
        std::fflush(stdout);
        // CPU time of all threads since the process began: steadier than elapsed time
        // on a busy machine.
        std::fprintf(stderr, "benchdriver: %s after %lld ms, %d plugin(s) done, cpu_ms=%lld\n", how,
                     static_cast<long long>(elapsed), int(form.DoneCount), cpuMs(usage));
        result = code;
        QCoreApplication::exit(code);
    };

    // Bounded: a run that neither reaches the choices nor ends is reported and stopped.
    const qint64 limitMs = qint64(limitGiven && limitSeconds > 0 ? limitSeconds : 600) * 1000;
    bool reported = false;
    QTimer poll;
    poll.setInterval(4);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (reported)
            return;
        if (!form.Command6->isHidden()) {
            reported = true;
            finish("choices shown", 0);
        } else if (exit.called) {
            reported = true;
            finish("program ended", 0);
        } else if (sinceStart.elapsed() > limitMs) {
            reported = true;
            finish("timed out", 3);
        }
    });

    sinceStart.start();
    poll.start();
    form.Command8_Click();
    const int code = app->exec();
    return reported ? result : code;
}
