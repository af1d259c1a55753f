/*
 * Reads the command line, checks for a display and a single instance per program folder, builds a
 * Form1Setup from the options and the build's ORVELLE_ constants, then runs Form1 in the event
 * loop and returns its exit code. The order matters: argv is hidden first, the command line is
 * read with a bare QCoreApplication before any window application exists, and only then is a
 * display required. An error reaches the terminal and, for a run with a window, also a box and the
 * journal's refused record. A refused run never builds the window.
 */
#include "app/form1.h"
#include "download/proxysetting.h"
#include "platform/clientinfo.h"
#include "platform/console.h"
#include "platform/hiddenarguments.h"
#include "platform/instancelock.h"
#include "platform/plaintext.h"
#include "platform/qtmessages.h"
#include "platform/runlog.h"
#include "platform/system.h"
#include "ui/application.h"
#include "workflow/runjournal.h"
#include "workflow/runrecord.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QScreen>
#include <QStyle>
#include <QUrl>

#include <optional>

namespace {

// A week: longer waits are a mistake in the command line, not an installer.
constexpr int kMaxInstallerTimeoutSeconds = 7 * 24 * 60 * 60;

// What readCommandLine hands to main; installerTimeoutSeconds starts at 1800, the same as the
// option's default.
struct CommandLine
{
    QString server;
    bool unattended = false;
    ProxySetting::Choice proxy;
    int installerTimeoutSeconds = 30 * 60;
    QString logPath;
    bool verbose = false;
    QString reportPath;
};

// What the program says on a terminal: one line, nothing a terminal takes for a command.
void sayOnTerminal(const QString &text)
{
    Console::write(stderr, QStringLiteral("orvelle: ") + PlainText::oneLine(text) + u'\n');
}

// Reads the command line without a window system, so --help, --version and a wrong
// option answer on any terminal. Nothing when the program is to end with `exitCode`.
std::optional<CommandLine> readCommandLine(int argc, char *argv[], const HiddenArguments &hidden,
                                           int &exitCode, QString &error)
{
    // Exists only for the parser's use of QCoreApplication::arguments(), and needs no display; it
    // is gone when the function returns, so main can make the real application afterwards.
    const QCoreApplication reader(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Keeps Orvelle and its plugins up to date."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // Optional: without it, value(server) is the build's ORVELLE_UPDATE_SERVER.
    const QCommandLineOption server(
        QStringLiteral("server"),
        QStringLiteral("Base address of the update server for this run (default %1).")
            .arg(QStringLiteral(ORVELLE_UPDATE_SERVER)),
        QStringLiteral("url"), QStringLiteral(ORVELLE_UPDATE_SERVER));
    const QCommandLineOption unattended(
        QStringLiteral("unattended"),
        QStringLiteral("Run without a window or boxes (and without a display): install every "
                       "downloaded plugin, log to standard error as well, and end with the exit "
                       "code."));
    const QCommandLineOption proxy(
        QStringLiteral("proxy"),
        QStringLiteral("Proxy for this run instead of the system's settings: "
                       "[http|socks5]://[user[:password]@]host:port, or \"direct\" for none. "
                       "Also taken from ORVELLE_PROXY; the option wins."),
        QStringLiteral("url"));
    const QCommandLineOption installerTimeout(
        QStringLiteral("installer-timeout"),
        QStringLiteral("Unattended runs wait for each installer in turn, at most this many "
                       "seconds (default 1800); one still running then is left to run and "
                       "counts as failed."),
        QStringLiteral("seconds"), QStringLiteral("1800"));
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("Write the log to this file instead of orvelle.log beside the program "
                       "(same lines, moved to <file>.1 at 1 MiB). Also taken from ORVELLE_LOG; "
                       "the option wins."),
        QStringLiteral("file"));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"),
        QStringLiteral("Log each request as well: method, address, status, the headers that "
                       "decided, redirects, proxy and timing."));
    const QCommandLineOption report(
        QStringLiteral("report"),
        QStringLiteral("At the end of the run, write a JSON report of every step to this file."),
        QStringLiteral("file"));
    parser.addOptions({server, unattended, proxy, installerTimeout, log, verbose, report});

    // parse() rather than process(), so an unknown option gives error text and
    // ExitCode::CommandLine instead of Qt ending the program.
    if (!parser.parse(QCoreApplication::arguments())) {
        error = parser.errorText();
        exitCode = int(ExitCode::CommandLine);
        return std::nullopt;
    }
    // --help-all, which Qt's help offers, answers the same: the program has no other options.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        Console::write(stdout, parser.helpText() + QStringLiteral(R"(
Exit codes:
  0  every step that ran succeeded (also when the updater was started)
  2  wrong command line
  3  the version check or the update failed
  4  the plugin list could not be had
  5  at least one plugin could not be downloaded or was passed over
  6  at least one installer could not be started (unattended: or ended with another
     code than 0, or was still running at --installer-timeout)
  7  another instance is running on this program folder
  8  the window was closed before the run ended
The log is orvelle.log in the program folder (or --log, ORVELLE_LOG).

A list entry may give its installer arguments: name|url|sha256=<hex>|args=/S /quiet
(fields after the URL in any order). Unattended runs and the automatic setting pass them.

A plugin or updater download that was cut off goes on where it stopped on the next
attempt; a failure that may pass (a dropped connection, HTTP 408, 429, 5xx) is tried
again up to 3 times. A proxy that asks for a password gets a dialog (once per run);
unattended runs take the user name and password from --proxy or ORVELLE_PROXY.
ORVELLE_PROXY keeps a password private on every system; one given with --proxy is
hidden from the process list on Linux, but stays readable by other processes on
Windows.
)"));
        exitCode = 0;
        return std::nullopt;
    }
    if (parser.isSet(version)) {
        Console::write(stdout, QStringLiteral("Orvelle " ORVELLE_VERSION "\n"));
        exitCode = 0;
        return std::nullopt;
    }

    CommandLine line;
    line.unattended = parser.isSet(unattended);
    line.verbose = parser.isSet(verbose);
    line.reportPath = parser.value(report);
    line.logPath = parser.isSet(log) ? parser.value(log) : qEnvironmentVariable("ORVELLE_LOG");
    bool timeoutRead = false;
    // "abc" leaves timeoutRead false; "0" and "604801" fail the range, whose top is 7*24*60*60 =
    // 604800.
    line.installerTimeoutSeconds = parser.value(installerTimeout).toInt(&timeoutRead);
    if (!timeoutRead || line.installerTimeoutSeconds < 1 ||
        line.installerTimeoutSeconds > kMaxInstallerTimeoutSeconds) {
        error = QStringLiteral("--installer-timeout needs a whole number of seconds from 1 to "
                               "%1, got \"%2\"")
                    .arg(kMaxInstallerTimeoutSeconds)
                    .arg(parser.value(installerTimeout));
        exitCode = int(ExitCode::CommandLine);
        // The pattern for every error below: unattended, nothing is returned and the terminal line
        // is all; with a window, the partly filled line comes back with exitCode set, and main
        // uses its log and report paths to record the refusal and show it in a box.
        return line.unattended ? std::nullopt : std::optional<CommandLine>(line);
    }
    // "--log=" is set but empty and is refused; an empty ORVELLE_LOG only means the default log
    // beside the program.
    if ((parser.isSet(log) && line.logPath.isEmpty()) ||
        (parser.isSet(report) && line.reportPath.isEmpty())) {
        error = QStringLiteral("--log and --report need a file name");
        exitCode = int(ExitCode::CommandLine);
        return line.unattended ? std::nullopt : std::optional<CommandLine>(line);
    }
    // main hid the command line before the parser read it, so the --proxy value goes through the
    // HiddenArguments taken then.
    const QString proxyGiven = hidden.given(parser.value(proxy));
    const std::optional<ProxySetting::Choice> proxyChoice =
        ProxySetting::choose(proxyGiven, qEnvironmentVariable("ORVELLE_PROXY"));
    if (!proxyChoice) {
        // Quotes the source that was used, the option when set and otherwise the environment,
        // through ProxySetting::redactedUrl and PlainText::field.
        const QString given =
            parser.isSet(proxy) ? proxyGiven : qEnvironmentVariable("ORVELLE_PROXY");
        error = QStringLiteral("--proxy（或 ORVELLE_PROXY）应为“direct”或 "
                               "[http|socks5]://[用户名[:密码]@]主机:端口，收到的是“%1”。")
                    .arg(PlainText::field(ProxySetting::redactedUrl(given)));
        exitCode = int(ExitCode::CommandLine);
        return line.unattended ? std::nullopt : std::optional<CommandLine>(line);
    }
    line.proxy = *proxyChoice;
    line.server = parser.value(server);
    while (line.server.endsWith(u'/'))
        line.server.chop(1);
    const QUrl serverUrl(line.server, QUrl::StrictMode);
    if (!serverUrl.isValid() || (serverUrl.scheme() != u"http" && serverUrl.scheme() != u"https") ||
        serverUrl.host().isEmpty()) {
        error = QStringLiteral("--server 应为 http 或 https 地址，收到的是“%1”。")
                    .arg(PlainText::field(line.server));
        exitCode = int(ExitCode::CommandLine);
        // Shown in a box as well when a window can be: a shortcut's user reads no terminal.
        return line.unattended ? std::nullopt : std::optional<CommandLine>(line);
    }
    return line;
}

} // namespace

int main(int argc, char *argv[])
{
    Console::attachToParent();
    // First of all: a password on the command line leaves what other users can read.
    const HiddenArguments hidden = HiddenArguments::hide(argc, argv);
    // Set up before the command line is read, so Qt's warnings from then on are routed too.
    QtMessages::routeToLog();
    QCoreApplication::setApplicationName(QStringLiteral("Orvelle"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVELLE_VERSION));

    int exitCode = 0;
    QString error;
    const std::optional<CommandLine> line = readCommandLine(argc, argv, hidden, exitCode, error);
    if (!error.isEmpty())
        sayOnTerminal(error);
    // Help, version and unattended errors end here; so does a window-run error when no display
    // could show its box.
    if (!line || (exitCode != 0 && !displayAvailable()))
        return exitCode;
    const QString noDisplay = QStringLiteral(
        "没有可以显示窗口的屏幕（DISPLAY 未设置或无法连接）。不用窗口运行请加 --unattended。");
    if (!line->unattended && !displayAvailable()) {
        sayOnTerminal(noDisplay);
        return int(ExitCode::CommandLine);
    }

    // The third argument is true only for an unattended run without a display.
    const auto app = makeApplication(argc, argv, line->unattended && !displayAvailable());
    // displayAvailable passed, but the application could still fail to reach the screen; a box
    // there would never be answered.
    if (!line->unattended && !displayReached()) {
        // A box on no screen would wait for ever: the terminal has been told already.
        if (exitCode == 0)
            sayOnTerminal(noDisplay);
        // An error already found keeps its own code; otherwise the missing display counts as a
        // command-line error.
        return exitCode != 0 ? exitCode : int(ExitCode::CommandLine);
    }
    installQtChineseTranslations(*app);
    auto messages = line->unattended ? makeConsoleMessages() : makeSystemMessageBoxes();
    const QString folder = QCoreApplication::applicationDirPath();
    // A run that ends here keeps to the log and report it was given, like any other.
    const RunJournal::Setup refusedRun{folder, line->logPath, line->reportPath, false, false};
    // Only window runs with an error get here: the refusal is logged and shown, and no window is
    // built.
    if (exitCode != 0) {
        RunJournal::refused(refusedRun, error, ExitCode(exitCode));
        messages->inform(error);
        return exitCode;
    }
    // One instance per program folder: a second one touches nothing and says why.
    InstanceLock lock(folder);
    // HeldByAnother refuses the run with ExitCode::AlreadyRunning; any other failure to acquire
    // only warns and goes on.
    if (!lock.acquire()) {
        if (lock.failure() == InstanceLock::Failure::HeldByAnother) {
            RunJournal::refused(refusedRun, lock.failureReason(), ExitCode::AlreadyRunning);
            messages->inform(lock.failureReason());
            return int(ExitCode::AlreadyRunning);
        }
        // A folder where no lock file can be made is one where nothing can be written: the
        // run goes on and reports what it could not save.
        sayOnTerminal(
            QStringLiteral("无法在程序文件夹中创建锁文件 orvelle.lock；运行继续，但不能排除"
                           "同时运行的另一个实例。"));
    }
    auto exit = makeSystemProgramExit();
    auto starter = makeSystemProgramStarter();
    auto connectivity = makeSystemConnectivity();

    Form1Setup setup;
    setup.programFolder = folder;
    setup.serverBase = line->server;
    // Timeouts, size limits, public keys and the look-ahead count come from build-time constants,
    // not from the command line.
    setup.transferLimits.stallTimeoutMs = ORVELLE_STALL_TIMEOUT_MS;
    setup.transferLimits.headerTimeoutMs = ORVELLE_HEADER_TIMEOUT_MS;
    setup.transferLimits.slowWindowMs = ORVELLE_SLOW_RATE_WINDOW_MS;
    setup.transferLimits.maxPartBytes = qint64(ORVELLE_MAX_PART_BYTES);
    setup.publicKeys = QByteArrayLiteral(ORVELLE_PUBLIC_KEYS);
    setup.unattended = line->unattended;
    setup.requestsAhead = ORVELLE_REQUESTS_AHEAD;
    setup.proxy = line->proxy;
    // Zero for window runs, which start each installer and leave it running; unattended runs wait
    // up to --installer-timeout for each.
    setup.awaitSeconds = line->unattended ? line->installerTimeoutSeconds : 0;
    setup.logPath = line->logPath;
    setup.verbose = line->verbose;
    setup.reportPath = line->reportPath;
    // mid(1) drops the program's own path; Form1 writes the rest to the log's first line.
    setup.arguments = QCoreApplication::arguments().mid(1);
    setup.userAgent = ClientInfo::userAgent(QStringLiteral(ORVELLE_VERSION));

    Form1 form(setup, {*messages, *exit, *starter, *connectivity});
    // Qt's own warnings, those of its start included, go where the run's lines go.
    RunLog qtLog = RunLog::writingTo(form.logPath());
    if (!form.logPath().isEmpty())
        QtMessages::attach(&qtLog);
    const auto credentials = makeCredentialsDialog();
    // Form1 passes nullptr on for unattended runs, so only window runs can raise the dialog.
    form.setCredentialsPrompt(credentials.get());
    // Centres the window's current size on its screen's available area.
    form.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, form.size(),
                                         form.screen()->availableGeometry()));
    // open() clears leftovers and checks connectivity, then either shows the window or,
    // unattended, presses Start at once.
    form.open();
    app->exec();
    // Detached before qtLog goes out of scope, so Qt messages during teardown do not reach a
    // destroyed log.
    QtMessages::attach(nullptr);
    // ClosedByUser when the window was closed before the run ended; otherwise the code the run's
    // record gives.
    return form.exitCode();
}
