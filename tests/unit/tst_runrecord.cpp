#include "platform/runlog.h"
#include "workflow/runrecord.h"

#include <QTest>

Q_DECLARE_METATYPE(RunEvent)

namespace {

const QString kDone = QStringLiteral("安装完成！");
const QString kLogPath = QStringLiteral("C:/Orvelle/orvelle.log");

RunEvent ran(RunStep step, StepOutcome outcome, const QString &name = {},
             const std::optional<Failure> &failure = std::nullopt)
{
    RunEvent e{step, outcome};
    e.name = name;
    e.failure = failure;
    return e;
}

RunEvent good(RunStep step, const QString &name = {})
{
    return ran(step, StepOutcome::Done, name);
}

RunEvent failed(RunStep step, const Failure &why, const QString &name = {})
{
    return ran(step, StepOutcome::Failed, name, why);
}

RunEvent offlineNote()
{
    RunEvent note{RunStep::Start, StepOutcome::Note};
    note.remark = QStringLiteral("网络未连接");
    return note;
}

Failure notFound()
{
    return Failure::httpStatus(404, QStringLiteral("Not Found"));
}

// The start of a run that reached the plugin list.
QList<RunEvent> upToList()
{
    return {good(RunStep::Manifest), good(RunStep::List)};
}

// As a run tells it: what the list left out is known once the list has arrived.
RunRecord recordOf(const QList<RunEvent> &events, qsizetype leftOut)
{
    RunRecord record;
    for (const RunEvent &e : events) {
        record.add(e);
        if (e.step == RunStep::List && e.outcome == StepOutcome::Done)
            record.setLeftOut(leftOut);
    }
    return record;
}

} // namespace

class TestRunRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void run_events_giveOutcomeAndExitCode_data();
    void run_events_giveOutcomeAndExitCode();
    void finalMessage_failedRun_saysWhatAndWhy_data();
    void finalMessage_warning_isToldAndChangesNoOutcome_data();
    void finalMessage_warning_isToldAndChangesNoOutcome();
    void finalMessage_failedRun_saysWhatAndWhy();
    void finalMessage_firstLine_namesFirstFailingStep_data();
    void finalMessage_firstLine_namesFirstFailingStep();
    void redactedUrl_text_losesOnlyCredentials_data();
    void redactedUrl_text_losesOnlyCredentials();
    void logLine_hostileText_staysOneLineWithoutPassword_data();
    void logLine_hostileText_staysOneLineWithoutPassword();
    void logLine_transfer_carriesEveryField();
    void messageLogLine_message_oneLineWordForWord();
    void longFieldFromOutside_boundedInMessageAndLogLine_data();
    void longFieldFromOutside_boundedInMessageAndLogLine();
};

void TestRunRecord::messageLogLine_message_oneLineWordForWord()
{
    // A reason phrase is the server's text: it may hold control characters of its own.
    const QString message = QStringLiteral(
        "安装没有全部完成。\n插件“A”未能下载：服务器回答 HTTP 500 Bad\x1b[2J\r\n详情见日志：x");
    const QString line = messageLogLine(message, QDateTime(QDate(2026, 12, 13), QTime(4, 5, 6)));
    QVERIFY2(!line.contains(u'\n') && !line.contains(u'\r') && !line.contains(QChar(0x1b)),
             qPrintable(line));
    QVERIFY(line.contains(QStringLiteral(" | message | 安装没有全部完成。 / 插件“A”未能下载")));
    QVERIFY(line.endsWith(QStringLiteral("详情见日志：x")));
}

void TestRunRecord::run_events_giveOutcomeAndExitCode_data()
{
    QTest::addColumn<QList<RunEvent>>("events");
    QTest::addColumn<qsizetype>("leftOut");
    QTest::addColumn<int>("exitCode");

    const QString a = QStringLiteral("画图工具");
    const QString b = QStringLiteral("输入法");
    const RunEvent installerA = ran(RunStep::Installer, StepOutcome::Started, a);
    const RunEvent installerB = ran(RunStep::Installer, StepOutcome::Started, b);
    const RunEvent notStarted = ran(RunStep::Installer, StepOutcome::NotStarted, b,
                                    Failure::of(FailureKind::StartFailed, QStringLiteral("b.exe"),
                                                QStringLiteral("Permission denied")));
    const RunEvent passedOver =
        ran(RunStep::Plugin, StepOutcome::PassedOver, b,
            Failure::of(FailureKind::BelowLengthRule, {}, QStringLiteral("512")));

    QTest::newRow("plugins fetched and installed")
        << upToList() +
               QList{good(RunStep::Plugin, a), good(RunStep::Plugin, b), installerA, installerB}
        << qsizetype(0) << 0;
    QTest::newRow("updater fetched and started")
        << QList{good(RunStep::Manifest), good(RunStep::Updater),
                 ran(RunStep::Updater, StepOutcome::Started)}
        << qsizetype(0) << 0;
    QTest::newRow("offline at start, plugins kept as present, none chosen")
        << QList{offlineNote()} + upToList() +
               QList{ran(RunStep::Plugin, StepOutcome::KeptPresent, a),
                     ran(RunStep::Plugin, StepOutcome::KeptPresent, b)}
        << qsizetype(0) << 0;
    QTest::newRow("empty plugin list") << upToList() << qsizetype(0) << 0;

    QTest::newRow("manifest not fetched")
        << QList{offlineNote(), failed(RunStep::Manifest,
                                       Failure::of(FailureKind::HostNotFound, QStringLiteral("h")))}
        << qsizetype(0) << 3;
    QTest::newRow("updater not fetched")
        << QList{good(RunStep::Manifest), failed(RunStep::Updater, notFound())} << qsizetype(0)
        << 3;
    QTest::newRow("updater not started")
        << QList{good(RunStep::Manifest), good(RunStep::Updater),
                 ran(RunStep::Updater, StepOutcome::NotStarted, {},
                     Failure::of(FailureKind::StartFailed, QStringLiteral("update.exe")))}
        << qsizetype(0) << 3;
    QTest::newRow("new version not recorded, updater started")
        << QList{good(RunStep::Manifest), good(RunStep::Updater),
                 failed(RunStep::Settings,
                        Failure::of(FailureKind::WriteRefused, QStringLiteral("setup2.ini"))),
                 ran(RunStep::Updater, StepOutcome::Started)}
        << qsizetype(0) << 3;
    QTest::newRow("list not fetched")
        << QList{good(RunStep::Manifest), failed(RunStep::List, notFound())} << qsizetype(0) << 4;
    QTest::newRow("no list address")
        << QList{good(RunStep::Manifest),
                 failed(RunStep::List, Failure::of(FailureKind::NoListAddress))}
        << qsizetype(0) << 4;
    QTest::newRow("list entries left out, all else good")
        << upToList() + QList{good(RunStep::Plugin, a), installerA} << qsizetype(4) << 4;
    QTest::newRow("plugin failed") << upToList() + QList{failed(RunStep::Plugin, notFound(), a),
                                                         good(RunStep::Plugin, b), installerB}
                                   << qsizetype(0) << 5;
    QTest::newRow("plugin passed over") << upToList() + QList{passedOver} << qsizetype(0) << 5;
    QTest::newRow("installer not started")
        << upToList() +
               QList{good(RunStep::Plugin, a), good(RunStep::Plugin, b), installerA, notStarted}
        << qsizetype(0) << 6;

    // The first failure in the run decides.
    QTest::newRow("plugin failed, then an installer not started")
        << upToList() +
               QList{failed(RunStep::Plugin, notFound(), a), good(RunStep::Plugin, b), notStarted}
        << qsizetype(0) << 5;
    QTest::newRow("plugin passed over, another failed, an installer not started")
        << upToList() + QList{passedOver, failed(RunStep::Plugin, notFound(), a), notStarted}
        << qsizetype(0) << 5;
    QTest::newRow("new version not recorded, updater not started")
        << QList{good(RunStep::Manifest), good(RunStep::Updater),
                 failed(RunStep::Settings,
                        Failure::of(FailureKind::WriteRefused, QStringLiteral("setup2.ini"))),
                 ran(RunStep::Updater, StepOutcome::NotStarted, {},
                     Failure::of(FailureKind::StartFailed, QStringLiteral("update.exe")))}
        << qsizetype(0) << 3;
    // Entries are left out when the list is read, before any plugin is asked for.
    QTest::newRow("list entries left out, then a plugin failed")
        << upToList() + QList{failed(RunStep::Plugin, notFound(), a), notStarted} << qsizetype(4)
        << 4;
}

void TestRunRecord::run_events_giveOutcomeAndExitCode()
{
    QFETCH(QList<RunEvent>, events);
    QFETCH(qsizetype, leftOut);
    QFETCH(int, exitCode);

    const RunRecord record = recordOf(events, leftOut);
    QCOMPARE(int(record.exitCode()), exitCode);
    QCOMPARE(record.succeeded(), exitCode == 0);
    const QString message = record.finalMessage(kLogPath);
    if (exitCode == 0) {
        QCOMPARE(message, kDone);
    } else {
        QVERIFY2(!message.contains(kDone), qPrintable(message));
        QVERIFY2(message.contains(kLogPath), qPrintable(message));
    }
}

void TestRunRecord::finalMessage_failedRun_saysWhatAndWhy_data()
{
    QTest::addColumn<QList<RunEvent>>("events");
    QTest::addColumn<qsizetype>("leftOut");
    // Each must be in the message, in this order.
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QStringList>("unsaid");

    const QString a = QStringLiteral("画图工具");
    const QString b = QStringLiteral("输入法");
    const QString c = QStringLiteral("解压缩");

    QTest::newRow("one plugin of three not found")
        << upToList() + QList{good(RunStep::Plugin, a), failed(RunStep::Plugin, notFound(), b),
                              good(RunStep::Plugin, c)}
        << qsizetype(0) << QStringList{b, QStringLiteral("HTTP 404 Not Found"), kLogPath}
        << QStringList{a, c};
    QTest::newRow("two plugins, each with its reason")
        << upToList() +
               QList{failed(RunStep::Plugin, Failure::lengths(FailureKind::BodyShort, 1200, 50000),
                            a),
                     ran(RunStep::Plugin, StepOutcome::PassedOver, c,
                         Failure::of(FailureKind::BelowLengthRule, {}, QStringLiteral("512"))),
                     failed(RunStep::Plugin,
                            Failure::of(FailureKind::ConnectionRefused,
                                        QStringLiteral("files.example:8080")),
                            b)}
        << qsizetype(0)
        << QStringList{a,
                       QStringLiteral("1200"),
                       QStringLiteral("50000"),
                       c,
                       QStringLiteral("512"),
                       b,
                       QStringLiteral("files.example:8080")}
        << QStringList();
    QTest::newRow("installers: one not started, two started")
        << upToList() + QList{good(RunStep::Plugin, a),
                              good(RunStep::Plugin, b),
                              good(RunStep::Plugin, c),
                              ran(RunStep::Installer, StepOutcome::Started, a),
                              ran(RunStep::Installer, StepOutcome::NotStarted, b,
                                  Failure::of(FailureKind::StartFailed, QStringLiteral("b.exe"),
                                              QStringLiteral("Exec format error"))),
                              ran(RunStep::Installer, StepOutcome::Started, c)}
        << qsizetype(0)
        << QStringList{b, QStringLiteral("Exec format error"), QStringLiteral("2 个安装程序")}
        << QStringList();
    RunEvent server = failed(RunStep::Manifest, Failure::of(FailureKind::HostNotFound,
                                                            QStringLiteral("update.example")));
    server.url = QStringLiteral("https://deploy:hunter2@update.example/Pelmora/setup.ini");
    QTest::newRow("server not reached")
        << QList{server} << qsizetype(0)
        << QStringList{QStringLiteral("update.example"), QStringLiteral("域名无法解析")}
        << QStringList{QStringLiteral("hunter2"), QStringLiteral("deploy")};
    RunEvent list = failed(RunStep::List, notFound());
    list.url = QStringLiteral("http://lists.example/soft.ini");
    QTest::newRow("list not found")
        << QList{good(RunStep::Manifest), list} << qsizetype(0)
        << QStringList{QStringLiteral("插件列表"), QStringLiteral("http://lists.example/soft.ini"),
                       QStringLiteral("HTTP 404")}
        << QStringList();
    QTest::newRow("list longer than its slots")
        << upToList() + QList{good(RunStep::Plugin, a)} << qsizetype(17)
        << QStringList{QStringLiteral("101"), QStringLiteral("17 项"), kLogPath} << QStringList{a};
}

void TestRunRecord::finalMessage_failedRun_saysWhatAndWhy()
{
    QFETCH(QList<RunEvent>, events);
    QFETCH(qsizetype, leftOut);
    QFETCH(QStringList, said);
    QFETCH(QStringList, unsaid);

    const QString message = recordOf(events, leftOut).finalMessage(kLogPath);
    QVERIFY2(!message.contains(kDone), qPrintable(message));
    qsizetype from = 0;
    for (const QString &part : said) {
        const qsizetype at = message.indexOf(part, from);
        QVERIFY2(at >= 0, qPrintable(part + QStringLiteral(" not in order in: ") + message));
        from = at + part.size();
    }
    for (const QString &part : unsaid)
        QVERIFY2(!message.contains(part), qPrintable(part + QStringLiteral(" in: ") + message));
}

void TestRunRecord::finalMessage_warning_isToldAndChangesNoOutcome_data()
{
    QTest::addColumn<QList<RunEvent>>("events");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("firstLine");

    RunEvent warning{RunStep::Start, StepOutcome::Warning};
    warning.remark = QStringLiteral("签名序号记录无法读取");
    const QString a = QStringLiteral("画图工具");
    QTest::newRow("a run that went well")
        << QList{warning} + upToList() + QList{good(RunStep::Plugin, a)} << 0 << kDone;
    QTest::newRow("a run with a failure")
        << QList{warning} + upToList() + QList{failed(RunStep::Plugin, notFound(), a)} << 5
        << QStringLiteral("安装没有全部完成。");
}

void TestRunRecord::finalMessage_warning_isToldAndChangesNoOutcome()
{
    QFETCH(QList<RunEvent>, events);
    QFETCH(int, exitCode);
    QFETCH(QString, firstLine);

    const RunRecord record = recordOf(events, 0);
    QCOMPARE(int(record.exitCode()), exitCode);
    QCOMPARE(record.succeeded(), exitCode == 0);
    const QStringList lines = record.finalMessage(kLogPath).split(u'\n');
    QCOMPARE(lines.value(0), firstLine);
    QCOMPARE(lines.value(1), QStringLiteral("签名序号记录无法读取。"));
    QVERIFY(lines.constLast().contains(kLogPath));
    QVERIFY(logLine(events.first(), QDateTime::currentDateTime())
                .contains(QStringLiteral(" | warning | ")));
}

void TestRunRecord::finalMessage_firstLine_namesFirstFailingStep_data()
{
    QTest::addColumn<QList<RunEvent>>("events");
    QTest::addColumn<qsizetype>("leftOut");
    QTest::addColumn<QString>("headline");
    // What the person is told to do, after the failure's sentence.
    QTest::addColumn<QString>("advice");

    const QString a = QStringLiteral("画图工具");
    const Failure refused = Failure::of(FailureKind::ConnectionRefused, QStringLiteral("h:80"));
    const Failure readOnly = Failure::of(FailureKind::WriteRefused, QStringLiteral("setup.ini"),
                                         QStringLiteral("Read-only file system"));

    QTest::newRow("server refused the manifest")
        << QList{failed(RunStep::Manifest, refused)} << qsizetype(0)
        << QStringLiteral("无法连接更新服务器。") << QStringLiteral("请检查网络连接后重新运行。");
    QTest::newRow("offline at start")
        << QList{offlineNote(),
                 failed(RunStep::Manifest, Failure::of(FailureKind::Offline, QStringLiteral("h")))}
        << qsizetype(0) << QStringLiteral("无法连接更新服务器。")
        << QStringLiteral("请连接网络后重新运行。");
    QTest::newRow("not a manifest")
        << QList{failed(RunStep::Manifest, Failure::of(FailureKind::BadManifest))} << qsizetype(0)
        << QStringLiteral("未能检查新版本。") << QStringLiteral("请联系发布者。");
    // The request reached the server: nothing to check on this machine's side.
    QTest::newRow("manifest's header not finished in time")
        << QList{failed(RunStep::Manifest,
                        Failure::of(FailureKind::HeaderUnfinished, QStringLiteral("15")))}
        << qsizetype(0) << QStringLiteral("未能检查新版本。")
        << QStringLiteral("请稍后重新运行；问题依旧时请联系发布者。");
    QTest::newRow("program folder read-only")
        << QList{failed(RunStep::Manifest, readOnly)} << qsizetype(0)
        << QStringLiteral("程序文件夹无法写入。")
        << QStringLiteral("Read-only file system。请把程序放到可以写入的文件夹中运行。");
    QTest::newRow("disk full at the list")
        << QList{good(RunStep::Manifest),
                 failed(RunStep::List,
                        Failure::of(FailureKind::DiskFull, QStringLiteral("soft.ini")))}
        << qsizetype(0) << QStringLiteral("磁盘已满。")
        << QStringLiteral("请释放磁盘空间后重新运行。");
    QTest::newRow("list answered 404")
        << QList{good(RunStep::Manifest), failed(RunStep::List, notFound())} << qsizetype(0)
        << QStringLiteral("未能获取插件列表。") << QStringLiteral("请联系发布者。");
    QTest::newRow("server busy for the updater")
        << QList{good(RunStep::Manifest),
                 failed(RunStep::Updater, Failure::httpStatus(503, QStringLiteral("Busy")))}
        << qsizetype(0) << QStringLiteral("未能下载更新程序。")
        << QStringLiteral("请稍后重新运行；问题依旧时请联系发布者。");
    QTest::newRow("proxy dialog cancelled")
        << QList{failed(RunStep::Manifest, Failure::of(FailureKind::ProxyCancelled))}
        << qsizetype(0) << QStringLiteral("无法连接更新服务器。")
        << QStringLiteral("请重新运行，并输入代理服务器的用户名和密码。");
    // The run reached its plugins: what is said first is about the installation.
    QTest::newRow("plugin failed after the list")
        << upToList() + QList{failed(RunStep::Plugin, refused, a)} << qsizetype(0)
        << QStringLiteral("安装没有全部完成。") << QStringLiteral("请检查网络连接后重新运行。");
    QTest::newRow("list longer than its slots, then a plugin failed")
        << upToList() + QList{failed(RunStep::Plugin, notFound(), a)} << qsizetype(3)
        << QStringLiteral("安装没有全部完成。") << QStringLiteral("请联系发布者。");
}

void TestRunRecord::finalMessage_firstLine_namesFirstFailingStep()
{
    QFETCH(QList<RunEvent>, events);
    QFETCH(qsizetype, leftOut);
    QFETCH(QString, headline);
    QFETCH(QString, advice);

    const QString message = recordOf(events, leftOut).finalMessage(kLogPath);
    const QStringList lines = message.split(u'\n');
    QCOMPARE(lines.constFirst(), headline);
    QVERIFY2(lines.value(1).endsWith(advice), qPrintable(message));
    // Every failure's sentence ends with what to do.
    for (const QString &line : lines.mid(1, lines.size() - 2))
        QVERIFY2(line.endsWith(u'。'), qPrintable(line));
}

void TestRunRecord::redactedUrl_text_losesOnlyCredentials_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("user and password")
        << QStringLiteral("http://deploy:hunter2@files.example/Pelmora/a.exe")
        << QStringLiteral("http://files.example/Pelmora/a.exe");
    QTest::newRow("user only, port and query")
        << QStringLiteral("https://deploy@files.example:8443/a.exe?v=2")
        << QStringLiteral("https://files.example:8443/a.exe?v=2");
    QTest::newRow("encoded @ and : in the password")
        << QStringLiteral("http://u%40x:p%3Ahunter2@files.example/a.exe")
        << QStringLiteral("http://files.example/a.exe");
    // The parser refuses these, and their password must still not show.
    QTest::newRow("space in the host")
        << QStringLiteral("http://deploy:hunter2@files example/a.exe")
        << QStringLiteral("http://files example/a.exe");
    QTest::newRow("port out of range")
        << QStringLiteral("http://deploy:hunter2@files.example:99999/a.exe")
        << QStringLiteral("http://files.example:99999/a.exe");

    QTest::newRow("no credentials") << QStringLiteral("http://files.example/a b/%41.exe")
                                    << QStringLiteral("http://files.example/a b/%41.exe");
    QTest::newRow("@ in the path") << QStringLiteral("http://files.example/mail@home/a.exe")
                                   << QStringLiteral("http://files.example/mail@home/a.exe");
    QTest::newRow("installer path") << QStringLiteral("/opt/orvelle/Pelmora/a@b.exe")
                                    << QStringLiteral("/opt/orvelle/Pelmora/a@b.exe");
    QTest::newRow("Windows path") << QStringLiteral("C:\\Orvelle\\Pelmora\\a.exe")
                                  << QStringLiteral("C:\\Orvelle\\Pelmora\\a.exe");
    QTest::newRow("plain text") << QStringLiteral("not: a url@all")
                                << QStringLiteral("not: a url@all");
    QTest::newRow("empty") << QString() << QString();
}

void TestRunRecord::redactedUrl_text_losesOnlyCredentials()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);

    QCOMPARE(redactedUrl(text), shown);
}

void TestRunRecord::logLine_hostileText_staysOneLineWithoutPassword_data()
{
    QTest::addColumn<RunEvent>("event");
    // Pieces of the event's text that the line must keep.
    QTest::addColumn<QStringList>("kept");

    const Failure stalled = Failure::of(FailureKind::Stalled, QStringLiteral("30"));

    RunEvent name = failed(RunStep::Plugin, stalled, QStringLiteral("Evil\r\nplugin done"));
    QTest::newRow("CR LF in a name")
        << name << QStringList{QStringLiteral("Evil"), QStringLiteral("plugin done")};
    RunEvent bareCr = failed(RunStep::Plugin, stalled, QStringLiteral("a\rb\nc"));
    QTest::newRow("bare CR and LF in a name")
        << bareCr << QStringList{QStringLiteral("a"), QStringLiteral("b")};
    RunEvent reason =
        failed(RunStep::Plugin,
               Failure::of(FailureKind::Tls, QStringLiteral("h"),
                           QStringLiteral("bad\ncertificate\tfor\x1b[31mred\x7f\x01")),
               QStringLiteral("A"));
    QTest::newRow("LF, tab, escape, DEL in a reason")
        << reason << QStringList{QStringLiteral("certificate"), QStringLiteral("red")};
    RunEvent c1 = failed(RunStep::Plugin, stalled, QStringLiteral("next\u0085line\u009b2J"));
    QTest::newRow("C1 controls in a name")
        << c1 << QStringList{QStringLiteral("next"), QStringLiteral("line")};
    RunEvent remark{RunStep::Start, StepOutcome::Note};
    remark.remark = QStringLiteral("one\r\ntwo\n");
    QTest::newRow("line ends in a remark")
        << remark << QStringList{QStringLiteral("one"), QStringLiteral("two")};

    RunEvent password = failed(RunStep::List, notFound());
    password.url = QStringLiteral("http://deploy:hunter2@lists.example/soft.ini");
    QTest::newRow("password in a URL")
        << password << QStringList{QStringLiteral("lists.example/soft.ini")};
    RunEvent refused = failed(RunStep::Plugin, notFound(), QStringLiteral("A"));
    refused.url = QStringLiteral("http://deploy:hunter2@bad host/\r\na.exe");
    QTest::newRow("password and line end in a URL the parser refuses")
        << refused << QStringList{QStringLiteral("bad host/")};
}

void TestRunRecord::logLine_hostileText_staysOneLineWithoutPassword()
{
    QFETCH(RunEvent, event);
    QFETCH(QStringList, kept);

    const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9, 10));
    const QString line = logLine(event, when);
    QVERIFY2(line.startsWith(when.toString(Qt::ISODateWithMs)), qPrintable(line));
    for (const QChar c : line)
        QVERIFY2(c.category() != QChar::Other_Control, qPrintable(line));
    QVERIFY2(!line.contains(QStringLiteral("hunter2")), qPrintable(line));
    for (const QString &part : kept)
        QVERIFY2(line.contains(part), qPrintable(part + QStringLiteral(" not in: ") + line));
}

void TestRunRecord::logLine_transfer_carriesEveryField()
{
    RunEvent e = failed(RunStep::Plugin, Failure::lengths(FailureKind::BodyShort, 1200, 50000),
                        QStringLiteral("画图工具"));
    e.url = QStringLiteral("http://files.example/a.exe");
    e.httpStatus = 200;
    e.bytes = 1200;
    e.durationMs = 4321;
    const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9, 10));

    const QStringList fields = logLine(e, when).split(QStringLiteral(" | "));
    QCOMPARE(fields, (QStringList{RunLog::timestamp(when), QStringLiteral("plugin"),
                                  QStringLiteral("failed"), QStringLiteral("画图工具"), e.url,
                                  QStringLiteral("HTTP 200"), QStringLiteral("1200 bytes"),
                                  QStringLiteral("4321 ms"), describe(*e.failure)}));
}

void TestRunRecord::longFieldFromOutside_boundedInMessageAndLogLine_data()
{
    QTest::addColumn<RunEvent>("event");

    const QString huge(1 << 20, u'R');
    QTest::newRow("a reason phrase of 1 MiB")
        << failed(RunStep::Plugin, Failure::httpStatus(503, huge), QStringLiteral("A"));
    QTest::newRow("a display name of 1 MiB")
        << failed(RunStep::Plugin, notFound(), QString(1 << 20, u'名'));
    RunEvent url = failed(RunStep::List, notFound());
    url.url = QStringLiteral("http://lists.example/") + huge;
    QTest::newRow("a URL of 1 MiB") << url;
    QTest::newRow("the system's words about a host of 1 MiB")
        << failed(RunStep::Manifest, Failure::of(FailureKind::Network, huge, huge));
}

void TestRunRecord::longFieldFromOutside_boundedInMessageAndLogLine()
{
    QFETCH(RunEvent, event);

    // A line or a message a few fields long, whatever a server sent: the log keeps the
    // run's earlier lines and the box stays readable.
    const QString mark = QStringLiteral("已截断");
    const QString line = logLine(event, QDateTime(QDate(2026, 12, 13), QTime(4, 5, 6)));
    QVERIFY2(line.toUtf8().size() < 2048, qPrintable(line.left(300)));
    QVERIFY2(line.contains(mark), qPrintable(line));

    RunRecord record;
    record.add(event);
    const QString message = record.finalMessage(kLogPath);
    QVERIFY2(message.toUtf8().size() < 2048, qPrintable(message.left(300)));
    QVERIFY2(message.contains(mark), qPrintable(message));
    QVERIFY(message.endsWith(kLogPath));
}

QTEST_GUILESS_MAIN(TestRunRecord)
#include "tst_runrecord.moc"
