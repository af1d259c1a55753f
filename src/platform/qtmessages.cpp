/*
 * Installs a Qt message handler that turns each warning, critical and fatal message into one log
 * line and writes it quietly to the attached RunLog, or holds it until attach() supplies one.
 * Debug messages go only to the handler installed before. All state sits in one function-static
 * Route, whose recursive mutex orders the handler against attach().
 */
#include "platform/qtmessages.h"

#include "platform/console.h"
#include "platform/plaintext.h"
#include "platform/runlog.h"

#include <QDateTime>
#include <QRecursiveMutex>
#include <QStringList>

#include <cstdio>

namespace {

// Lines raised beyond this many while no log is attached are dropped.
constexpr qsizetype kKeptBeforeLog = 50;

struct Route
{
    // Recursive: writing a line may raise a warning of its own.
    QRecursiveMutex mutex;
    RunLog *log = nullptr;
    QStringList kept;
    QtMessageHandler previous = nullptr;
};

Route &route()
{
    static Route r;
    return r;
}

const char *typeKey(QtMsgType type)
{
    switch (type) {
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    }
    return "";
}

void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Route &r = route();
    if (type == QtDebugMsg) {
        // Only there when someone turned them on: as Qt would show them.
        if (r.previous)
            r.previous(type, context, message);
        return;
    }
    // A message without a category shows "default", and the message text is bounded to 4096 by
    // PlainText::bounded.
    const QString line =
        QStringLiteral("%1 | qt | %2 | %3 | %4")
            .arg(RunLog::timestamp(), QString::fromLatin1(typeKey(type)),
                 QString::fromUtf8(context.category ? context.category : "default"),
                 PlainText::bounded(message, 4096));
    {
        const QMutexLocker lock(&r.mutex);
        if (r.log)
            r.log->writeQuietly(line);
        else if (r.kept.size() < kKeptBeforeLog)
            r.kept.append(line);
    }
    if (type == QtFatalMsg) {
        // The program ends here: whoever started it learns why.
        Console::write(stderr, QStringLiteral("orvelle: ") + PlainText::oneLine(message) + u'\n');
    }
}

} // namespace

namespace QtMessages {

void routeToLog()
{
    Route &r = route();
    const QtMessageHandler previous = qInstallMessageHandler(handle);
    // A second routeToLog() would otherwise store handle as its own previous handler, and each
    // debug message would call handle again without end.
    if (previous != handle)
        r.previous = previous;
}

void attach(RunLog *log)
{
    Route &r = route();
    const QMutexLocker lock(&r.mutex);
    r.log = log;
    if (!log)
        return;
    // Held lines go out in arrival order under the lock the handler takes, so no new line lands
    // between them; clearing kept lets a later attach(nullptr) keep afresh.
    for (const QString &line : std::as_const(r.kept))
        log->writeQuietly(line);
    r.kept.clear();
}

} // namespace QtMessages
