// The floor that Qt's network layer sets: fetches URLs one after another with a bare
// QNetworkAccessManager, each body written as it arrives to a temporary file that is
// renamed when whole. No window, no chunks, no progress.
//   netfloor <folder> <url>...
// Prints elapsed_ms=<ms from the first request to the last rename>.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    // The same event loop as the program's.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: netfloor <folder> <url>...\n");
        return 2;
    }
    const QDir folder(args.at(1));
    const QStringList urls = args.mid(2);

    QNetworkAccessManager network;
    QElapsedTimer clock;
    qsizetype next = 0;
    int failures = 0;
    std::function<void()> fetchNext = [&] {
        if (next == urls.size()) {
            std::printf("elapsed_ms=%lld\n", static_cast<long long>(clock.elapsed()));
            QCoreApplication::exit(failures == 0 ? 0 : 1);
            return;
        }
        const QUrl url(urls.at(next++));
        const QString path = folder.filePath(url.fileName());
        auto *file = new QFile(path + QStringLiteral(".part"));
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "netfloor: cannot write %s\n", qPrintable(file->fileName()));
            QCoreApplication::exit(1);
            return;
        }
        QNetworkRequest request(url);
        request.setRawHeader("Accept-Encoding", "identity");
        QNetworkReply *reply = network.get(request);
        reply->setReadBufferSize(1 << 20);
        QObject::connect(reply, &QNetworkReply::readyRead,
                         [reply, file] { file->write(reply->readAll()); });
        QObject::connect(reply, &QNetworkReply::finished, [&, reply, file, path] {
            file->write(reply->readAll());
            file->close();
            QFile::remove(path);
            if (reply->error() != QNetworkReply::NoError || !file->rename(path)) {
                std::fprintf(stderr, "netfloor: %s failed\n", qPrintable(reply->url().toString()));
                ++failures;
            }
            delete file;
            reply->deleteLater();
            fetchNext();
        });
    };
    QTimer::singleShot(0, [&] {
        clock.start();
        fetchNext();
    });
    return app.exec();
}
