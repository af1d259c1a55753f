#pragma once

#include "app/form1.h"
#include "download/httptransfer.h"
#include "platform/system.h"
#include "testhttpserver.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

// The message box waits for a person and the exit ends the process: the only two
// pieces a test replaces. Both record what happened.
class RecordingMessages final : public MessageBoxes
{
public:
    void inform(const QString &text) override
    {
        texts.append(text);
        if (onInform)
            onInform(text);
    }
    QStringList texts;
    std::function<void(const QString &)> onInform;
};

class RecordingExit final : public ProgramExit
{
public:
    void endNow(int code) override
    {
        ++count;
        codes.append(code);
    }
    QList<int> codes;
    int count = 0;
};

// The real program starter, which also notes what it was asked to start, in order.
class NotingStarter final : public ProgramStarter
{
public:
    StartResult start(const QString &path, const QString &arguments) override
    {
        started.append(path);
        givenArguments.append(arguments);
        return m_real->start(path, arguments);
    }
    RunResult run(const QString &path, const QString &arguments, int timeoutSeconds) override
    {
        started.append(path);
        givenArguments.append(arguments);
        return m_real->run(path, arguments, timeoutSeconds);
    }
    QStringList started;
    QStringList givenArguments;

private:
    std::unique_ptr<ProgramStarter> m_real = makeSystemProgramStarter();
};

// A program folder, a loopback update server and a window pointed at both.
class FormFixture
{
public:
    // `adjust` changes the window's setup before it is made (a key, another folder).
    explicit FormFixture(const std::function<void(Form1Setup &)> &adjust = {})
    {
        QVERIFY2(folder.isValid(), "temporary folder");
        QVERIFY2(server.listen(), "loopback server");
        Form1Setup setup;
        setup.programFolder = folder.path();
        setup.serverBase = server.base();
        setup.transferLimits = shortLimits();
        if (adjust)
            adjust(setup);
        form = std::make_unique<Form1>(setup, Form1Seams{messages, exit, starter, *connectivity});
    }

    static HttpTransfer::Limits shortLimits()
    {
        HttpTransfer::Limits limits;
        limits.stallTimeoutMs = 3000;
        limits.headerTimeoutMs = 3000;
        limits.slowWindowMs = 5000;
        // Retries as the program makes them, with short waits; a Retry-After of a few
        // seconds is still followed.
        limits.retryBaseDelayMs = 50;
        limits.retryAfterCapMs = 3000;
        return limits;
    }

    QString path(const QString &name) const { return folder.filePath(name); }
    QString pluginPath(const QString &name) const
    {
        return folder.filePath(QStringLiteral("Pelmora/") + name);
    }

    void write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    QByteArray read(const QString &name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool exists(const QString &name) const { return QFile::exists(path(name)); }

    // Runs the window of this program folder from Start in a process of its own (the
    // tests' kill helper at `program`), offscreen, so that a test can kill it mid-run.
    bool startDownloadInChild(QProcess &child, const QString &program) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.start(program, {QStringLiteral("download"), folder.path(), server.base()});
        return child.waitForStarted();
    }

    // Waits until the run has ended through the program's own exit.
    bool waitForEnd(int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return exit.count > 0; }, timeoutMs);
    }

    static ScriptedResponse body(const QByteArray &bytes)
    {
        ScriptedResponse response;
        response.body = bytes;
        return response;
    }

    QTemporaryDir folder;
    TestHttpServer server;
    RecordingMessages messages;
    RecordingExit exit;
    NotingStarter starter;
    std::unique_ptr<ConnectivityQuery> connectivity = makeSystemConnectivity();
    std::unique_ptr<Form1> form;
};
