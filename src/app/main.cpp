#include "form1.h"
#include "system.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QScreen>
#include <QStyle>
#include <QUrl>

#include <cstdio>

int main(int argc, char *argv[])
{
    const auto app = makeApplication(argc, argv);
    installQtChineseTranslations(*app);
    QApplication::setApplicationName(QStringLiteral("Orvelle"));
    QApplication::setApplicationVersion(QStringLiteral(ORVELLE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Keeps Orvelle and its plugins up to date."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption serverOption(
        QStringLiteral("server"),
        QStringLiteral("Base address of the update server for this run (default %1).")
            .arg(QStringLiteral(ORVELLE_UPDATE_SERVER)),
        QStringLiteral("url"), QStringLiteral(ORVELLE_UPDATE_SERVER));
    parser.addOption(serverOption);
    parser.process(*app);

    QString server = parser.value(serverOption);
    while (server.endsWith(u'/'))
        server.chop(1);
    const QUrl serverUrl(server, QUrl::StrictMode);
    if (!serverUrl.isValid() || (serverUrl.scheme() != u"http" && serverUrl.scheme() != u"https")
        || serverUrl.host().isEmpty()) {
        std::fprintf(stderr, "orvelle: --server needs an http or https address, got \"%s\"\n",
                     qPrintable(server));
        return 2;
    }

    auto messages = makeSystemMessageBoxes();
    auto exit = makeSystemProgramExit();
    auto starter = makeSystemProgramStarter();
    auto connectivity = makeSystemConnectivity();

    Form1Setup setup;
    setup.programFolder = QCoreApplication::applicationDirPath();
    setup.serverBase = server;
    setup.transferLimits.stallTimeoutMs = ORVELLE_STALL_TIMEOUT_MS;
    setup.transferLimits.slowWindowMs = ORVELLE_SLOW_RATE_WINDOW_MS;
    setup.publicKey = QByteArrayLiteral(ORVELLE_PUBLIC_KEY);

    Form1 form(setup, {*messages, *exit, *starter, *connectivity});
    form.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, form.size(),
                                         form.screen()->availableGeometry()));
    form.open();
    return app->exec();
}
