#include "platform/runlog.h"
#include "workflow/runreport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

namespace {

RunReport::Facts facts(const QStringList &arguments = {})
{
    return {
        QStringLiteral("2.3.4"),
        arguments,
        QStringLiteral("https://update.example"),
        QString(),
        (QByteArrayLiteral("Ed\x01\x02\x03\x04\x05\x06\x07\x08") + QByteArray(32, 'k')).toBase64(),
        QStringLiteral("/opt/orvelle")};
}

} // namespace

// What a run writes down for an admin: its first log line and its JSON report.
class TestRunReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void redactedArguments_password_leftOut_data();
    void redactedArguments_password_leftOut();
    void headerLine_run_namesWhatRanWhereAndHow();
    void json_failingRun_everyStepParsedBack();
    void timestamp_anyZone_isoWithOffsetOfTheSameInstant_data();
    void timestamp_anyZone_isoWithOffsetOfTheSameInstant();
};

void TestRunReport::redactedArguments_password_leftOut_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("nothing secret")
        << QStringList{QStringLiteral("--unattended"), QStringLiteral("--log"),
                       QStringLiteral("C:/logs/o.log")}
        << QStringList{QStringLiteral("--unattended"), QStringLiteral("--log"),
                       QStringLiteral("C:/logs/o.log")};
    QTest::newRow("proxy as its own argument")
        << QStringList{QStringLiteral("--proxy"), QStringLiteral("http://ann:s3cret@proxy:8080")}
        << QStringList{QStringLiteral("--proxy"), QStringLiteral("http://proxy:8080")};
    QTest::newRow("proxy after =")
        << QStringList{QStringLiteral("--proxy=socks5://ann:s3cret@proxy:1080")}
        << QStringList{QStringLiteral("--proxy=socks5://proxy:1080")};
    QTest::newRow("server with credentials")
        << QStringList{QStringLiteral("--server=https://u:pw@up.example/base")}
        << QStringList{QStringLiteral("--server=https://up.example/base")};
    QTest::newRow("not a valid address, password still goes")
        << QStringList{QStringLiteral("http://ann:pa/ss@proxy:80")}
        << QStringList{QStringLiteral("http://proxy:80")};
}

void TestRunReport::redactedArguments_password_leftOut()
{
    QFETCH(QStringList, given);
    QFETCH(QStringList, shown);
    QCOMPARE(RunReport::redactedArguments(given), shown);
}

void TestRunReport::headerLine_run_namesWhatRanWhereAndHow()
{
    const QString line =
        RunReport::headerLine(facts({QStringLiteral("--unattended"), QStringLiteral("--proxy"),
                                     QStringLiteral("http://ann:s3cret@proxy:8080"),
                                     QStringLiteral("--log"), QStringLiteral("C:/my logs/o.log")}));

    QVERIFY2(!line.contains(QStringLiteral("s3cret")) && !line.contains(QStringLiteral("ann")),
             qPrintable(line));
    for (const QString &part :
         {QStringLiteral("Orvelle 2.3.4"), QStringLiteral("| system "),
          QStringLiteral("| Qt ") + QString::fromLatin1(qVersion()),
          QStringLiteral("arguments --unattended --proxy http://proxy:8080 --log "
                         "\"C:/my logs/o.log\""),
          QStringLiteral("| server https://update.example"),
          QStringLiteral("| proxy system settings"),
          QStringLiteral("| signing on, keys 0807060504030201"), QStringLiteral("| folder ")}) {
        QVERIFY2(line.contains(part), qPrintable(part + QStringLiteral(" in ") + line));
    }
    QVERIFY(!line.contains(u'\n'));
}

void TestRunReport::json_failingRun_everyStepParsedBack()
{
    RunRecord record;
    RunEvent manifest{RunStep::Manifest, StepOutcome::Done};
    manifest.url = QStringLiteral("https://ann:pw@update.example/Pelmora/setup.ini");
    manifest.httpStatus = 200;
    manifest.bytes = 7;
    manifest.durationMs = 12;
    RunEvent retry{RunStep::Plugin, StepOutcome::Note};
    retry.remark = QStringLiteral("重试");
    RunEvent plugin{RunStep::Plugin, StepOutcome::Failed};
    plugin.name = QStringLiteral("文本编辑器");
    plugin.failure = Failure::httpStatus(404, QStringLiteral("Not Found"));
    plugin.httpStatus = 404;
    RunEvent installer{RunStep::Installer, StepOutcome::Failed};
    installer.name = QStringLiteral("图片查看器");
    installer.failure = Failure::of(FailureKind::InstallerFailed, QStringLiteral("viewer.exe"));
    installer.failure->number = 3;
    installer.exitCode = 3;
    installer.durationMs = 1500;
    RunEvent timedOut{RunStep::Installer, StepOutcome::TimedOut};
    timedOut.name = QStringLiteral("慢");
    for (const RunEvent &event : {manifest, retry, plugin, installer, timedOut})
        record.add(event);
    const QDateTime started(QDate(2026, 12, 13), QTime(5, 39, 59, 670), QTimeZone(8 * 3600));

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(
        RunReport::json(record, facts(),
                        {started, started.addSecs(90), record.exitCode(),
                         QStringLiteral("安装没有全部完成。"), QStringLiteral("/var/log/o.log")}),
        &error);

    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject root = document.object();
    QCOMPARE(root.value(QStringLiteral("version")).toString(), QStringLiteral("2.3.4"));
    QCOMPARE(root.value(QStringLiteral("exitCode")).toInt(), 5);
    QCOMPARE(root.value(QStringLiteral("succeeded")).toBool(true), false);
    QCOMPARE(
        QDateTime::fromString(root.value(QStringLiteral("started")).toString(), Qt::ISODateWithMs),
        started);
    QCOMPARE(
        QDateTime::fromString(root.value(QStringLiteral("ended")).toString(), Qt::ISODateWithMs),
        started.addSecs(90));
    QCOMPARE(root.value(QStringLiteral("message")).toString(),
             QStringLiteral("安装没有全部完成。"));

    const QJsonArray steps = root.value(QStringLiteral("steps")).toArray();
    QStringList seen;
    for (const QJsonValue &step : steps)
        seen.append(step[QStringLiteral("step")].toString() + u'/' +
                    step[QStringLiteral("outcome")].toString());
    QCOMPARE(seen, (QStringList{QStringLiteral("manifest/done"), QStringLiteral("plugin/failed"),
                                QStringLiteral("installer/failed"),
                                QStringLiteral("installer/timed-out")}));
    QCOMPARE(steps[0][QStringLiteral("url")].toString(),
             QStringLiteral("https://update.example/Pelmora/setup.ini"));
    QCOMPARE(steps[0][QStringLiteral("httpStatus")].toInt(), 200);
    QCOMPARE(steps[0][QStringLiteral("bytes")].toInt(), 7);
    QCOMPARE(steps[1][QStringLiteral("name")].toString(), QStringLiteral("文本编辑器"));
    QCOMPARE(steps[1][QStringLiteral("reason")].toString(), describe(*plugin.failure));
    QCOMPARE(steps[2][QStringLiteral("exitCode")].toInt(), 3);
    QCOMPARE(steps[2][QStringLiteral("durationMs")].toInt(), 1500);
    QVERIFY(steps[2][QStringLiteral("reason")].toString().contains(u'3'));
    QVERIFY(!steps[1].toObject().contains(QStringLiteral("exitCode")));
}

void TestRunReport::timestamp_anyZone_isoWithOffsetOfTheSameInstant_data()
{
    QTest::addColumn<QDateTime>("when");
    const QDate day(2026, 12, 13);
    QTest::newRow("UTC") << QDateTime(day, QTime(5, 39, 59, 670), Qt::UTC);
    QTest::newRow("east") << QDateTime(day, QTime(5, 39, 59, 670), QTimeZone(8 * 3600));
    QTest::newRow("west, half hour") << QDateTime(day, QTime(23, 0), QTimeZone(-(3 * 3600 + 1800)));
    QTest::newRow("local") << QDateTime(day, QTime(12, 0, 0, 5));
}

void TestRunReport::timestamp_anyZone_isoWithOffsetOfTheSameInstant()
{
    QFETCH(QDateTime, when);
    const QString text = RunLog::timestamp(when);
    static const QRegularExpression form(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)"));
    QVERIFY2(form.match(text).hasMatch(), qPrintable(text));
    QCOMPARE(QDateTime::fromString(text, Qt::ISODateWithMs), when);
}

QTEST_GUILESS_MAIN(TestRunReport)
#include "tst_runreport.moc"
