#include "app/form1.h"
#include "platform/console.h"
#include "platform/instancelock.h"
#include "download/proxysetting.h"
#include "workflow/runrecord.h"
#include "platform/system.h"
#include "ui/application.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QScreen>
#include <QStyle>
#include <QUrl>

#include <optional>

namespace {

struct CommandLine
{
    QString server;
    bool unattended = false;
    ProxySetting::Choice proxy;
};

// Reads the command line without a window system, so --help, --version and a wrong
// option answer on any terminal. Nothing when the program is to end with `exitCode`.
std::optional<CommandLine> readCommandLine(int argc, char *argv[], int &exitCode, QString &error)
{
    const QCoreApplication reader(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Keeps Orvelle and its plugins up to date."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption server(
        QStringLiteral("server"),
        QStringLiteral("Base address of the update server for this run (default %1).")
            .arg(QStringLiteral(ORVELLE_UPDATE_SERVER)),
        QStringLiteral("url"), QStringLiteral(ORVELLE_UPDATE_SERVER));
    const QCommandLineOption unattended(
        QStringLiteral("unattended"),
        QStringLiteral("Run without a window or boxes: install every downloaded plugin, log to "
                       "standard error as well, and end with the exit code."));
    const QCommandLineOption proxy(
        QStringLiteral("proxy"),
        QStringLiteral("Proxy for this run instead of the system's settings: "
                       "[http|socks5]://[user[:password]@]host:port, or \"direct\" for none. "
                       "Also taken from ORVELLE_PROXY; the option wins."),
        QStringLiteral("url"));
    parser.addOption(server);
    parser.addOption(unattended);
    parser.addOption(proxy);

    if (!parser.parse(QCoreApplication::arguments())) {
        error = parser.errorText();
        exitCode = int(ExitCode::CommandLine);
        return std::nullopt;
    }
    if (parser.isSet(help)) {
        Console::write(stdout, parser.helpText() + QStringLiteral(R"(
Exit codes:
  0  every step that ran succeeded (also when the updater was started)
  2  wrong command line
  3  the version check or the update failed
  4  the plugin list could not be had
  5  at least one plugin could not be downloaded or was passed over
  6  at least one installer could not be started
  7  another instance is running on this program folder
  8  the window was closed before the run ended
The log is orvelle.log in the program folder.

A plugin or updater download that was cut off goes on where it stopped on the next
attempt; a failure that may pass (a dropped connection, HTTP 408, 429, 5xx) is tried
again up to 3 times. A proxy that asks for a password gets a dialog (once per run);
unattended runs take the user name and password from --proxy or ORVELLE_PROXY.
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
    const std::optional<ProxySetting::Choice> proxyChoice =
        ProxySetting::choose(parser.value(proxy), qEnvironmentVariable("ORVELLE_PROXY"));
    if (!proxyChoice) {
        const QString given =
            parser.isSet(proxy) ? parser.value(proxy) : qEnvironmentVariable("ORVELLE_PROXY");
        error = QStringLiteral("--proxy (or ORVELLE_PROXY) needs \"direct\" or "
                               "[http|socks5]://[user[:password]@]host:port, got \"%1\"")
                    .arg(ProxySetting::redactedUrl(given));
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
        error =
            QStringLiteral("--server needs an http or https address, got \"%1\"").arg(line.server);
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
    QCoreApplication::setApplicationName(QStringLiteral("Orvelle"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVELLE_VERSION));

    int exitCode = 0;
    QString error;
    const std::optional<CommandLine> line = readCommandLine(argc, argv, exitCode, error);
    if (!error.isEmpty())
        Console::write(stderr, QStringLiteral("orvelle: %1\n").arg(error));
    if (!line || (exitCode != 0 && !displayAvailable()))
        return exitCode;

    const auto app = makeApplication(argc, argv, line->unattended && !displayAvailable());
    installQtChineseTranslations(*app);
    auto messages = line->unattended ? makeConsoleMessages() : makeSystemMessageBoxes();
    if (exitCode != 0) {
        messages->inform(error);
        return exitCode;
    }
    // One instance per program folder: a second one touches nothing and says why.
    const QString folder = QCoreApplication::applicationDirPath();
    InstanceLock lock(folder);
    if (!lock.acquire()) {
        if (lock.failure() == InstanceLock::Failure::HeldByAnother) {
            messages->inform(lock.failureReason());
            return int(ExitCode::AlreadyRunning);
        }
        // A folder where no lock file can be made is one where nothing can be written: the
        // run goes on and reports what it could not save.
        Console::write(
            stderr, QStringLiteral("orvelle: 无法在程序文件夹中创建锁文件 orvelle.lock；运行继续，"
                                   "但不能排除同时运行的另一个实例。\n"));
    }
    auto exit = makeSystemProgramExit();
    auto starter = makeSystemProgramStarter();
    auto connectivity = makeSystemConnectivity();

    Form1Setup setup;
    setup.programFolder = folder;
    setup.serverBase = line->server;
    setup.transferLimits.stallTimeoutMs = ORVELLE_STALL_TIMEOUT_MS;
    setup.transferLimits.slowWindowMs = ORVELLE_SLOW_RATE_WINDOW_MS;
    setup.publicKey = QByteArrayLiteral(ORVELLE_PUBLIC_KEY);
    setup.unattended = line->unattended;
    setup.requestsAhead = ORVELLE_REQUESTS_AHEAD;
    setup.proxy = line->proxy;

    Form1 form(setup, {*messages, *exit, *starter, *connectivity});
    const auto credentials = makeCredentialsDialog();
    form.setCredentialsPrompt(credentials.get());
    form.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, form.size(),
                                         form.screen()->availableGeometry()));
    form.open();
    app->exec();
    return form.exitCode();
}
