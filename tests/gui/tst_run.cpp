// A whole run after the version check: the plugin list, the download queue, the
// choices panel and the installers, against the loopback server and real processes.

#include "platform/codepage936.h"
#include "formfixture.h"
#include "ui/progressbar.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>

namespace {

// The one message a fully successful run shows; the list-file and install tests compare it
// exactly, so any change to the wording must match here.
const QString kInstalledMessage = QStringLiteral("安装完成！");
// Window title expected once the download queue has finished with at least one plugin done, and
// also after a successful run that started no installer.
const QString kDownloadsDoneCaption = QStringLiteral("插件下载结束！");
// Caption prefix while installing; the install test appends the display name of the last installer
// that was started, for example this prefix followed by "Gamma".
const QString kInstallingCaption = QStringLiteral("插件安装....");

// Grows `script` to exactly `size` bytes, so the server announces a chosen length: whole padding
// lines are added while one more still fits below `size`, then a run of '#' plus a newline fills
// the rest exactly. The script must start shorter than `size`.
void padTo(QByteArray &script, int size)
{
    // The padding is itself a shell comment, so the padded script still runs as a plain shell
    // script.
    const QByteArray line = "# padding: a plugin is only taken when announced with five digits\n";
    // The strict comparison leaves at least one byte free for the final line, whose '#' run may be
    // empty when only the newline is left to add.
    while (script.size() + line.size() < size)
        script += line;
    // For size 12000 the result is always 12000 bytes: the hash count is whatever remains after
    // the padding lines, minus one for the newline.
    script += QByteArray(size - script.size() - 1, '#') + '\n';
}

// A real installer: a shell script that appends `mark` to the marks file in the program
// folder (installers run in the plugin folder).
QByteArray installer(const QByteArray &mark, int size = 12000, const QByteArray &before = {})
{
    // The mark goes to "../marks" because installers run inside the plugin folder; appending with
    // ">>" lets several installers collect their marks in one file that sortedMarks reads.
    // `before` runs first, which lets a test delay the mark.
    QByteArray script = "#!/bin/sh\n" + before + "echo '" + mark + "' >> ../marks\n";
    // The default of 12000 bytes gives a five-digit announced length, which the queue needs before
    // it takes a plugin (see the "length under five digits" row).
    padTo(script, size);
    return script;
}

// Arrives whole, but the system refuses to start it.
QByteArray unstartableInstaller()
{
    // The interpreter path does not exist, so starting the file fails even though its body is
    // complete; no mark is ever written.
    QByteArray script = "#!/nonexistent/interpreter\necho 'never' >> ../marks\n";
    // Padded like a real installer so it passes the length rule and reaches the start step.
    padTo(script, 12000);
    return script;
}

// Installers run as separate processes and append in any order, so the marks are sorted before
// tests compare them; empty pieces from the trailing newline are dropped.
QStringList sortedMarks(const FormFixture &f)
{
    QStringList marks =
        QString::fromUtf8(f.read(QStringLiteral("marks"))).split(u'\n', Qt::SkipEmptyParts);
    marks.sort();
    return marks;
}

// "@" stands for the loopback server's base address.
QByteArray served(const FormFixture &f, QByteArray text)
{
    // Every '@' is replaced in the by-value copy, so "A|@/a.exe" becomes the server base followed
    // by "/a.exe".
    return text.replace('@', f.server.base().toLatin1());
}

// The list form applies the same substitution to each element, used to build expected DownList
// contents.
QByteArrayList served(const FormFixture &f, QByteArrayList texts)
{
    for (QByteArray &text : texts)
        text = served(f, text);
    return texts;
}

// What a button shows: "&&" is a literal "&", a lone "&" marks the shortcut.
QString displayed(const QAbstractButton *button)
{
    // Mirrors Qt's mnemonic rule for button text: "R&&D" is shown as "R&D", "&Next" as "Next", and
    // a trailing lone '&' is dropped.
    const QString text = button->text();
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&') {
            if (i + 1 < text.size() && text.at(i + 1) == u'&')
                shown += text.at(++i);
            continue;
        }
        shown += text.at(i);
    }
    return shown;
}

// Shown, as far as its own panel goes (for runs that never showed the window).
bool shownInPanel(const QWidget *widget)
{
    // isVisibleTo the parent answers whether the widget would be visible if its parent were, so it
    // works for runs started from Command4 or Command5 that never call show().
    return widget->isVisibleTo(widget->parentWidget());
}

QString pluginFile(int index)
{
    return QStringLiteral("%1.exe").arg(QChar(char16_t(u'a' + index)));
}

// The second name is "中文" in code page 936.
const QByteArrayList kPluginNames = {"Alpha", "\xD6\xD0\xCE\xC4", "Gamma",
                                     "Delta", "Epsilon",          "Zeta"};

// A list of one entry per name (files a.exe, b.exe, ...), each served as an installer
// that marks its file name.
QByteArray routePlugins(FormFixture &f, const QByteArrayList &names)
{
    // Each entry becomes "name|@/x.exe" with CR LF; the server serves an installer whose mark is
    // the file name, so the marks file shows which files actually ran.
    QByteArray list;
    for (int i = 0; i < names.size(); ++i) {
        const QString file = pluginFile(i);
        f.server.route(u'/' + file, FormFixture::body(installer(file.toLatin1())));
        list += names.at(i) + "|@/" + file.toLatin1() + "\r\n";
    }
    return served(f, list);
}

// From the start button: settings with `flag` as the automatic-install line, a manifest
// of the same version, and `list` as the plugin list.
void startRun(FormFixture &f, const QByteArray &flag, const QByteArray &list)
{
    // Settings: first line version 1.0, second line the automatic-install flag, third line "list="
    // and the list address on the loopback server.
    f.write(QStringLiteral("setup2.ini"),
            "1.0\r\n" + flag + "\r\nlist=" + f.server.base().toLatin1() + "/soft.ini\r\n");
    // The manifest has the same version as the settings, so the run goes past the version check
    // straight to the plugin list.
    f.server.route(QStringLiteral("/Pelmora/setup.ini"), FormFixture::body("1.0\r\n"));
    f.server.route(QStringLiteral("/soft.ini"), FormFixture::body(list));
    // Shown before the click so later isVisible() checks reflect the real window.
    f.form->show();
    // Command8 is pressed with a real mouse click rather than Form1::press, as a person would
    // start the run.
    QTest::mouseClick(f.form->Command8, Qt::LeftButton);
}

bool waitForChoices(FormFixture &f)
{
    // The choices button appearing in its panel marks the end of the download queue; the wait
    // gives up after 10 seconds.
    return QTest::qWaitFor([&] { return shownInPanel(f.form->Command6); }, 10000);
}

// Turns file names into the full paths that the starter records, so started lists compare
// directly.
QStringList pluginPaths(const FormFixture &f, const QStringList &files)
{
    QStringList paths;
    for (const QString &file : files)
        paths.append(f.pluginPath(file));
    return paths;
}

} // namespace

// Each slot drives the form from one entry point (Command4, Command5 or the start button) through
// the loopback server, and checks requests, the form's arrays, exit codes, messages and marks
// written by real installer processes.
class RunTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Command4 deletes the local list and fetches it again from the address in the third settings
    // line, taking the text between the first '=' and the next one.
    void listRequest_thirdSettingsLine_requestsAddressBetweenEquals()
    {
        QFETCH(QByteArray, listSource);
        QFETCH(QString, requested);

        FormFixture f;
        f.write(QStringLiteral("soft.ini"), served(f, "Old|@/old.exe\r\n"));
        f.server.route(QStringLiteral("/soft.ini"),
                       FormFixture::body(served(f, "New|@/new.exe\r\n")));
        f.server.route(QStringLiteral("/new.exe"), FormFixture::body(installer("new.exe")));
        // The third settings line is set directly on the form, so this test needs no settings
        // file.
        f.form->LocalCfg[2] = served(f, listSource);
        const QString title = f.form->windowTitle();

        Form1::press(f.form->Command4);
        // Checked right after the press, so the deletion must happen before the request is
        // answered.
        QVERIFY(!f.exists(QStringLiteral("soft.ini")));

        if (requested.isEmpty()) {
            // No address, no request: the run ends and says why, rather than standing still.
            QVERIFY(f.waitForEnd());
            // With no address there must be no request at all, not even a malformed one.
            QVERIFY(f.server.requests().isEmpty());
            QCOMPARE(f.exit.codes, QList<int>{int(ExitCode::ListFailed)});
            QCOMPARE(f.messages.texts.size(), 1);
            // The message must name the missing list address in the third settings line; the full
            // text is printed if the check fails.
            QVERIFY2(f.messages.texts.first().contains(
                         QStringLiteral("setup2.ini 第三行缺少插件列表地址")),
                     qPrintable(f.messages.texts.first()));
            return;
        }
        QVERIFY(waitForChoices(f));
        // The list is fetched first and then its one plugin; DoneList keeps only the display name
        // and the file name, dropping the address.
        QCOMPARE(f.server.requests(), (QStringList{requested, QStringLiteral("/new.exe")}));
        QCOMPARE(f.form->DoneList[0], QByteArray("New|new.exe"));
    }
    void listRequest_thirdSettingsLine_requestsAddressBetweenEquals_data()
    {
        QTest::addColumn<QByteArray>("listSource");
        QTest::addColumn<QString>("requested");
        QTest::newRow("label=address")
            << QByteArray("list=@/soft.ini") << QStringLiteral("/soft.ini");
        // Only the text up to the second '=' is requested, so "/other.ini" never reaches the
        // server.
        QTest::newRow("a second = ends the address")
            << QByteArray("list=@/soft.ini=@/other.ini") << QStringLiteral("/soft.ini");
        QTest::newRow("empty label") << QByteArray("=@/soft.ini") << QStringLiteral("/soft.ini");
        // Without any '=' there is no address, which takes the error branch above.
        QTest::newRow("no =: nothing requested") << QByteArray("@/soft.ini") << QString();
        QTest::newRow("empty line: nothing requested") << QByteArray() << QString();
    }

    // Command5 reads the local list into DownList field by field: a comma outside quotes ends a
    // field, quotes are removed, and a bare LF without commas is rewritten to CR LF in the file.
    void listFile_read_queueFilledFieldByFieldAndLfRepaired()
    {
        QFETCH(QByteArray, list);
        QFETCH(QByteArrayList, downList);
        QFETCH(QByteArray, fileAfter);
        QFETCH(QStringList, requested);
        QFETCH(bool, ends);

        FormFixture f;
        for (const QString &file : {QStringLiteral("a.exe"), QStringLiteral("b.exe")})
            f.server.route(u'/' + file, FormFixture::body(installer(file.toLatin1())));
        f.write(QStringLiteral("soft.ini"), served(f, list));

        Form1::press(f.form->Command5);
        const QByteArrayList expected = served(f, downList);
        // Every slot up to kSlots is compared; value() gives an empty array past the expected
        // list, so slots that were not filled must stay empty.
        for (int slot = 0; slot < Form1::kSlots; ++slot)
            QCOMPARE(f.form->DownList[size_t(slot)], expected.value(slot));
        QCOMPARE(f.read(QStringLiteral("soft.ini")), served(f, fileAfter));

        QVERIFY(waitForChoices(f));
        QCOMPARE(f.server.requests(), requested);
        // An empty queue ends the run at once with the success message and starts nothing;
        // otherwise the run waits at the choices panel.
        QCOMPARE(f.exit.count, ends ? 1 : 0);
        if (ends) {
            QCOMPARE(f.messages.texts, QStringList{kInstalledMessage});
            QVERIFY(f.starter.started.isEmpty());
        }
    }
    void listFile_read_queueFilledFieldByFieldAndLfRepaired_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArrayList>("downList");
        QTest::addColumn<QByteArray>("fileAfter");
        QTest::addColumn<QStringList>("requested");
        QTest::addColumn<bool>("ends");

        const QStringList both = {QStringLiteral("/a.exe"), QStringLiteral("/b.exe")};
        const QStringList first = {QStringLiteral("/a.exe")};
        QTest::newRow("two CR LF lines")
            << QByteArray("A|@/a.exe\r\nB|@/b.exe\r\n") << QByteArrayList{"A|@/a.exe", "B|@/b.exe"}
            << QByteArray("A|@/a.exe\r\nB|@/b.exe\r\n") << both << false;
        // The final LF leaves a third, empty field and the rewritten file gains an extra CR LF;
        // the empty field stops the queue after two requests.
        QTest::newRow("bare LF: repaired, final LF gives a last empty line")
            << QByteArray("A|@/a.exe\nB|@/b.exe\n") << QByteArrayList{"A|@/a.exe", "B|@/b.exe", ""}
            << QByteArray("A|@/a.exe\r\nB|@/b.exe\r\n\r\n") << both << false;
        QTest::newRow("bare LF, no final LF")
            << QByteArray("A|@/a.exe\nB|@/b.exe") << QByteArrayList{"A|@/a.exe", "B|@/b.exe"}
            << QByteArray("A|@/a.exe\r\nB|@/b.exe\r\n") << both << false;
        QTest::newRow("one line") << QByteArray("A|@/a.exe\r\n") << QByteArrayList{"A|@/a.exe"}
                                  << QByteArray("A|@/a.exe\r\n") << first << false;
        QTest::newRow("one line without an end: written with CR LF")
            << QByteArray("A|@/a.exe") << QByteArrayList{"A|@/a.exe"} << QByteArray("A|@/a.exe\r\n")
            << first << false;
        // The quotes are dropped, and the LF inside them still splits the text into two entries
        // when repaired.
        QTest::newRow("bare LF inside quotes: repaired from the pieces")
            << QByteArray("\"A|@/a.exe\nB|@/b.exe\"") << QByteArrayList{"A|@/a.exe", "B|@/b.exe"}
            << QByteArray("A|@/a.exe\r\nB|@/b.exe\r\n") << both << false;
        QTest::newRow("empty file")
            << QByteArray() << QByteArrayList{} << QByteArray() << QStringList{} << true;
        QTest::newRow("comma outside quotes ends a field")
            << QByteArray("A|@/a.exe,B|@/b.exe\r\n") << QByteArrayList{"A|@/a.exe", "B|@/b.exe"}
            << QByteArray("A|@/a.exe,B|@/b.exe\r\n") << both << false;
        QTest::newRow("quoted line keeps its commas, loses its quotes")
            << QByteArray("\"A, first, best|@/a.exe\"\r\nB|@/b.exe\r\n")
            << QByteArrayList{"A, first, best|@/a.exe", "B|@/b.exe"}
            << QByteArray("\"A, first, best|@/a.exe\"\r\nB|@/b.exe\r\n") << both << false;
        // The empty middle field stops the queue, so B sits in DownList but is never requested.
        QTest::newRow("empty line in the middle ends the list")
            << QByteArray("A|@/a.exe\r\n\r\nB|@/b.exe\r\n")
            << QByteArrayList{"A|@/a.exe", "", "B|@/b.exe"}
            << QByteArray("A|@/a.exe\r\n\r\nB|@/b.exe\r\n") << first << false;
        // Because a comma is present the file is left as it was; "x\ny" has no '|', so it is
        // passed over and only a.exe is requested.
        QTest::newRow("bare LF with a comma: two fields, not repaired")
            << QByteArray("x\ny,A|@/a.exe") << QByteArrayList{"x\ny", "A|@/a.exe"}
            << QByteArray("x\ny,A|@/a.exe") << first << false;
    }

    void queue_walksListInOrder_recordsEachFinishedPlugin()
    {
        QFETCH(QByteArray, list);
        QFETCH(QStringList, requested);
        QFETCH(QByteArrayList, done);

        FormFixture f;
        for (const QString &target :
             {QStringLiteral("/a.exe"), QStringLiteral("/b.exe"), QStringLiteral("/x/y/b.exe")})
            f.server.route(target, FormFixture::body(installer(target.toLatin1())));
        // The connection closes after 3000 of the 12000 body bytes, so the transfer is incomplete.
        ScriptedResponse cut = FormFixture::body(installer("short.exe"));
        cut.closeAfterBytes = 3000;
        f.server.route(QStringLiteral("/short.exe"), cut);
        // The body is only the shebang line, so its announced length has fewer than five digits.
        f.server.route(QStringLiteral("/tiny.exe"), FormFixture::body("#!/bin/sh\n"));
        // Listening and then closing reserves a port number nothing listens on, so connections to
        // it are refused and the server sees no request.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QByteArray closedBase = "http://127.0.0.1:" + QByteArray::number(closed.serverPort());
        closed.close();
        f.write(QStringLiteral("soft.ini"), served(f, list.replace("CLOSED", closedBase)));

        Form1::press(f.form->Command5);
        QVERIFY(waitForChoices(f));
        // The network layer may send a request again when its connection closes early.
        QStringList requests = f.server.requests();
        // A retried request would otherwise appear twice; only the order of distinct targets is
        // compared.
        requests.removeDuplicates();
        QCOMPARE(requests, requested);
        for (int slot = 0; slot < Form1::kSlots; ++slot)
            QCOMPARE(f.form->DoneList[size_t(slot)], done.value(slot));
        // DoneCount must equal the number of done entries; failed entries leave no gap in
        // DoneList.
        QCOMPARE(f.form->DoneCount, qint16(done.size()));
        // With nothing done the run ends by itself; otherwise it stops at the choices panel.
        if (done.isEmpty()) {
            QCOMPARE(f.exit.count, 1);
        } else {
            QCOMPARE(f.form->windowTitle(), kDownloadsDoneCaption);
            QCOMPARE(f.exit.count, 0);
        }
    }
    void queue_walksListInOrder_recordsEachFinishedPlugin_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QStringList>("requested");
        QTest::addColumn<QByteArrayList>("done");

        const QString a = QStringLiteral("/a.exe");
        const QString b = QStringLiteral("/b.exe");
        QTest::newRow("two entries")
            << QByteArray("A|@/a.exe\r\nB|@/x/y/b.exe\r\n")
            << QStringList{a, QStringLiteral("/x/y/b.exe")} << QByteArrayList{"A|a.exe", "B|b.exe"};
        QTest::newRow("empty list")
            << QByteArray("\r\nA|@/a.exe\r\n") << QStringList{} << QByteArrayList{};
        // Only the text between the first and second '|' is used as the address.
        QTest::newRow("two |: text after the second ignored")
            << QByteArray("A|@/a.exe|@/b.exe\r\n") << QStringList{a} << QByteArrayList{"A|a.exe"};
        // An empty display name is kept as is in the done entry.
        QTest::newRow("empty display name")
            << QByteArray("|@/a.exe\r\nB|@/b.exe\r\n") << QStringList{a, b}
            << QByteArrayList{"|a.exe", "B|b.exe"};
        // An empty address is skipped without any request, and the queue moves on.
        QTest::newRow("empty URL part goes on")
            << QByteArray("Name|\r\nB|@/b.exe\r\n") << QStringList{b} << QByteArrayList{"B|b.exe"};
        QTest::newRow("404 in the middle")
            << QByteArray("A|@/a.exe\r\nM|@/missing.exe\r\nB|@/b.exe\r\n")
            << QStringList{a, QStringLiteral("/missing.exe"), b}
            << QByteArrayList{"A|a.exe", "B|b.exe"};
        QTest::newRow("closed port in the middle")
            << QByteArray("A|@/a.exe\r\nC|CLOSED/c.exe\r\nB|@/b.exe\r\n") << QStringList{a, b}
            << QByteArrayList{"A|a.exe", "B|b.exe"};
        QTest::newRow("body cut short in the middle")
            << QByteArray("A|@/a.exe\r\nS|@/short.exe\r\nB|@/b.exe\r\n")
            << QStringList{a, QStringLiteral("/short.exe"), b}
            << QByteArrayList{"A|a.exe", "B|b.exe"};
        QTest::newRow("length under five digits is passed over")
            << QByteArray("T|@/tiny.exe\r\nB|@/b.exe\r\n")
            << QStringList{QStringLiteral("/tiny.exe"), b} << QByteArrayList{"B|b.exe"};
        QTest::newRow("entry without | passed over") << QByteArray("@/a.exe\r\nB|@/b.exe\r\n")
                                                     << QStringList{b} << QByteArrayList{"B|b.exe"};
        // Fills every slot with a missing plugin, so the entry after them lies beyond kSlots and
        // is never requested; all of them fail and the run ends.
        QByteArray full;
        QStringList fullRequests;
        for (int i = 0; i < Form1::kSlots; ++i) {
            full += "M|@/missing" + QByteArray::number(i) + ".exe\r\n";
            fullRequests.append(QStringLiteral("/missing%1.exe").arg(i));
        }
        QTest::newRow("every slot filled: ends after the last, the rest never requested")
            << QByteArray(full + "B|@/b.exe\r\n") << fullRequests << QByteArrayList{};
        QTest::newRow("only failures")
            << QByteArray("M|@/missing.exe\r\n") << QStringList{QStringLiteral("/missing.exe")}
            << QByteArrayList{};
    }

    // A plugin already in the plugin folder is checked with HEAD: if the announced length equals
    // the file's size it is kept and counted done without a body, otherwise it is fetched again
    // with GET.
    void presentPlugin_announcedLength_keptOtherwiseReplaced()
    {
        QFETCH(int, presentSize);
        QFETCH(QString, ranMark);
        QFETCH(QStringList, requests);
        QFETCH(qint64, bodyBytes);

        FormFixture f;
        f.server.route(QStringLiteral("/a.exe"), FormFixture::body(installer("served")));
        // Creates the plugin folder inside the temporary program folder before writing the present
        // copy.
        QVERIFY(QDir(f.folder.path()).mkpath(QStringLiteral("Pelmora")));
        const QByteArray present = installer("present", presentSize);
        f.write(QStringLiteral("Pelmora/a.exe"), present);
        f.write(QStringLiteral("soft.ini"), served(f, "A|@/a.exe\r\n"));
        // "yes" in the second settings line installs automatically, so the run ends without
        // pressing Next.
        f.form->LocalCfg[1] = "yes";

        Form1::press(f.form->Command5);
        QVERIFY(f.waitForEnd());
        QStringList seen;
        for (const RecordedRequest &request : f.server.recordedRequests())
            seen.append(QString::fromLatin1(request.method) + u' ' + request.target);
        // A copy of the announced length costs the server no body.
        QCOMPARE(seen, requests);
        // Zero body bytes show that the kept copy was never fetched; 12000 shows the full
        // replacement.
        QCOMPARE(f.server.bodyBytesSent(QStringLiteral("/a.exe")), bodyBytes);
        QCOMPARE(f.form->DoneList[0], QByteArray("A|a.exe"));
        QCOMPARE(f.form->DoneCount, qint16(1));
        QCOMPARE(f.starter.started, QStringList{f.pluginPath(QStringLiteral("a.exe"))});
        // The installer runs as a separate process, so its mark shows up some time after the run
        // has ended.
        QVERIFY(QTest::qWaitFor([&] { return !sortedMarks(f).isEmpty(); }, 5000));
        // The mark shows whether the present copy or the served one ran.
        QCOMPARE(sortedMarks(f), QStringList{ranMark});
    }
    void presentPlugin_announcedLength_keptOtherwiseReplaced_data()
    {
        QTest::addColumn<int>("presentSize");
        QTest::addColumn<QString>("ranMark");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<qint64>("bodyBytes");
        QTest::newRow("same length: kept, counted done")
            << 12000 << QStringLiteral("present") << QStringList{QStringLiteral("HEAD /a.exe")}
            << qint64(0);
        QTest::newRow("other length: downloaded again")
            << 11000 << QStringLiteral("served")
            << QStringList{QStringLiteral("HEAD /a.exe"), QStringLiteral("GET /a.exe")}
            << qint64(12000);
    }

    // After a manual-mode queue, each done entry up to four gets a check box in Frame1, while the
    // progress bar and Label3 are hidden.
    void choices_afterQueue_oneBoxPerDoneEntryUpToFour()
    {
        QFETCH(QByteArrayList, names);
        QFETCH(QStringList, boxes);

        FormFixture f;
        // None finished: the only entry is missing on the server.
        const QByteArray list =
            names.isEmpty() ? served(f, "Gone|@/gone.exe\r\n") : routePlugins(f, names);
        startRun(f, "no", list);

        QVERIFY(QTest::qWaitFor([&] { return f.form->Command6->isVisible(); }, 10000));
        QVERIFY(!f.form->ProgressBar1->isVisible());
        QVERIFY(!f.form->Label3->isVisible());
        QList<QCheckBox *> visible;
        // Counting every visible check box in Frame1 catches stray boxes that are not part of
        // Check1.
        for (QCheckBox *box : f.form->Frame1->findChildren<QCheckBox *>()) {
            if (box->isVisible())
                visible.append(box);
        }
        QCOMPARE(visible.size(), boxes.size());
        QVERIFY(f.form->Check1.size() >= boxes.size());
        for (int i = 0; i < boxes.size(); ++i) {
            const QCheckBox *box = f.form->Check1.at(i);
            QVERIFY2(visible.contains(box), qPrintable(QString::number(i)));
            // Boxes are stacked 25 pixels apart from (8, 8): the third box (i = 2) sits at y = 58.
            QCOMPARE(box->pos(), QPoint(8, 8 + 25 * i));
            QCOMPARE(box->height(), 25);
            QCOMPARE(displayed(box), boxes.at(i));
            // Boxes start grayed; the install test shows a grayed box still counts as chosen.
            QCOMPARE(box->checkState(), Qt::PartiallyChecked);
        }
        if (boxes.isEmpty()) {
            QVERIFY(f.waitForEnd());
            QCOMPARE(f.messages.texts.size(), 1);
            QVERIFY2(f.messages.texts.first().contains(
                         QStringLiteral("插件“Gone”未能下载：服务器回答 HTTP 404")),
                     qPrintable(f.messages.texts.first()));
            QCOMPARE(f.exit.codes, QList<int>{int(ExitCode::PluginFailed)});
            QVERIFY(f.starter.started.isEmpty());
        } else {
            QCOMPARE(f.form->windowTitle(), kDownloadsDoneCaption);
            // A short wait confirms the run does not end on its own while the choices are shown.
            QTest::qWait(100);
            QCOMPARE(f.exit.count, 0);
        }
    }
    void choices_afterQueue_oneBoxPerDoneEntryUpToFour_data()
    {
        QTest::addColumn<QByteArrayList>("names");
        QTest::addColumn<QStringList>("boxes");

        // "中文" in code page 936.
        const QByteArray chinese = "\xD6\xD0\xCE\xC4";
        QTest::newRow("none finished") << QByteArrayList{} << QStringList{};
        QTest::newRow("one, code page 936")
            << QByteArrayList{chinese} << QStringList{QStringLiteral("中文")};
        QTest::newRow("three, one with &")
            << QByteArrayList{"Alpha", "R&D " + chinese, "Gamma"}
            << QStringList{QStringLiteral("Alpha"), QStringLiteral("R&D 中文"),
                           QStringLiteral("Gamma")};
        // Six done entries still give only four boxes.
        QTest::newRow("six: four boxes")
            << kPluginNames
            << QStringList{QStringLiteral("Alpha"), QStringLiteral("中文"), QStringLiteral("Gamma"),
                           QStringLiteral("Delta")};
    }

    void install_chosenDoneEntries_startedInSlotOrderThenRunEnds()
    {
        QFETCH(QByteArray, flag);
        QFETCH(int, plugins);
        QFETCH(bool, waitsForNext);
        QFETCH(QByteArray, ticks);
        QFETCH(QString, removed);
        QFETCH(QString, unstartable);
        QFETCH(QStringList, started);
        QFETCH(QString, lastName);

        FormFixture f;
        // With zero plugins, the only entry is missing on the server, so nothing is downloaded.
        const QByteArray list = plugins > 0 ? routePlugins(f, kPluginNames.mid(0, plugins))
                                            : served(f, "Gone|@/gone.exe\r\n");
        if (!unstartable.isEmpty())
            f.server.route(u'/' + unstartable, FormFixture::body(unstartableInstaller()));
        startRun(f, flag, list);

        if (waitsForNext) {
            QVERIFY(QTest::qWaitFor([&] { return f.form->Command6->isVisible(); }, 10000));
            // Nothing happens until a person presses Next.
            QTest::qWait(200);
            QCOMPARE(f.exit.count, 0);
            QVERIFY(f.starter.started.isEmpty());
            for (int i = 0; i < ticks.size(); ++i) {
                // 'C' checks a box, 'G' grays it, anything else unchecks it; boxes beyond `ticks`
                // keep their grayed start state.
                const Qt::CheckState state = ticks.at(i) == 'C'   ? Qt::Checked
                                             : ticks.at(i) == 'G' ? Qt::PartiallyChecked
                                                                  : Qt::Unchecked;
                f.form->Check1.at(i)->setCheckState(state);
            }
            if (!removed.isEmpty())
                QVERIFY(QFile::remove(f.pluginPath(removed)));
            QTest::mouseClick(f.form->Command6, Qt::LeftButton);
        }

        QVERIFY(f.waitForEnd());
        QCOMPARE(f.exit.count, 1);
        // Only a run where everything went well ends in the one message; any other names
        // what did not happen.
        const QString notStarted = !removed.isEmpty() ? removed : unstartable;
        // Nothing downloaded gives PluginFailed; a removed or unstartable installer gives
        // InstallerNotStarted; otherwise Success.
        const ExitCode expected = plugins == 0            ? ExitCode::PluginFailed
                                  : !notStarted.isEmpty() ? ExitCode::InstallerNotStarted
                                                          : ExitCode::Success;
        QCOMPARE(f.exit.codes, QList<int>{int(expected)});
        QCOMPARE(f.messages.texts.size(), 1);
        if (expected == ExitCode::Success) {
            QCOMPARE(f.messages.texts.first(), kInstalledMessage);
        } else if (!notStarted.isEmpty()) {
            // The file's letter gives the index into kPluginNames, for example "b.exe" gives 1,
            // decoded so it matches the message text.
            const QString name =
                CodePage936::decode(kPluginNames.at(notStarted.at(0).unicode() - u'a'));
            QVERIFY2(f.messages.texts.first().contains(u'“' + name +
                                                       QStringLiteral("”的安装程序未能启动")),
                     qPrintable(f.messages.texts.first()));
        }
        QCOMPARE(f.starter.started, pluginPaths(f, started));
        // With nothing installed, the caption says how the run ended instead.
        const QString caption = !lastName.isEmpty() ? kInstallingCaption + lastName
                                : expected == ExitCode::Success
                                    ? kDownloadsDoneCaption
                                    : f.messages.texts.first().section(u'\n', 0, 0);
        QCOMPARE(f.form->windowTitle(), caption);
        // The form is disabled once the run has ended.
        QVERIFY(!f.form->isEnabled());

        // Each started installer leaves its mark except the unstartable one, which is recorded as
        // started but never runs.
        QStringList marks = started;
        marks.removeAll(unstartable);
        marks.sort();
        QVERIFY2(QTest::qWaitFor([&] { return sortedMarks(f) == marks; }, 5000),
                 qPrintable(sortedMarks(f).join(u' ')));
    }
    void install_chosenDoneEntries_startedInSlotOrderThenRunEnds_data()
    {
        QTest::addColumn<QByteArray>("flag");
        QTest::addColumn<int>("plugins");
        QTest::addColumn<bool>("waitsForNext");
        QTest::addColumn<QByteArray>("ticks"); // per box: C checked, G grayed, U unchecked
        QTest::addColumn<QString>("removed");  // taken out of the plugin folder before Next
        QTest::addColumn<QString>("unstartable");
        QTest::addColumn<QStringList>("started");
        QTest::addColumn<QString>("lastName");

        const QString a = QStringLiteral("a.exe"), b = QStringLiteral("b.exe"),
                      c = QStringLiteral("c.exe"), d = QStringLiteral("d.exe"),
                      e = QStringLiteral("e.exe"), f = QStringLiteral("f.exe");
        // Grayed boxes count as chosen, so all three are installed.
        QTest::newRow("manual, boxes as shown (grayed)")
            << QByteArray("no") << 3 << true << QByteArray() << QString() << QString()
            << QStringList{a, b, c} << QStringLiteral("Gamma");
        QTest::newRow("manual, all unticked")
            << QByteArray("no") << 3 << true << QByteArray("UUU") << QString() << QString()
            << QStringList{} << QString();
        QTest::newRow("manual, checked / unticked / grayed")
            << QByteArray("no") << 3 << true << QByteArray("CUG") << QString() << QString()
            << QStringList{a, c} << QStringLiteral("Gamma");
        QTest::newRow("manual, two downloads, second ticked")
            << QByteArray("no") << 2 << true << QByteArray("UC") << QString() << QString()
            << QStringList{b} << QStringLiteral("中文");
        // Only four boxes exist in manual mode, so e.exe and f.exe are never started.
        QTest::newRow("manual, six downloads: first four only")
            << QByteArray("no") << 6 << true << QByteArray() << QString() << QString()
            << QStringList{a, b, c, d} << QStringLiteral("Delta");
        // Automatic mode skips the choices and starts every done entry, so it is not limited to
        // four.
        QTest::newRow("automatic, six downloads: all in slot order")
            << QByteArray("yes") << 6 << false << QByteArray() << QString() << QString()
            << QStringList{a, b, c, d, e, f} << QStringLiteral("Zeta");
        QTest::newRow("automatic, nothing downloaded")
            << QByteArray("yes") << 0 << false << QByteArray() << QString() << QString()
            << QStringList{} << QString();
        QTest::newRow("done file removed in the middle: skipped")
            << QByteArray("no") << 3 << true << QByteArray() << b << QString() << QStringList{a, c}
            << QStringLiteral("Gamma");
        // The removed file is not started, so the caption keeps the name of b.exe.
        QTest::newRow("last done file removed: caption keeps the last started")
            << QByteArray("no") << 3 << true << QByteArray() << c << QString() << QStringList{a, b}
            << QStringLiteral("中文");
        // The unstartable installer still appears in the started list, but it leaves no mark and
        // the run ends with InstallerNotStarted.
        QTest::newRow("one cannot be started: the rest still start")
            << QByteArray("yes") << 3 << false << QByteArray() << QString() << b
            << QStringList{a, b, c} << QStringLiteral("Gamma");
        // The flag is matched case-sensitively, so "Yes" does not turn on automatic install.
        QTest::newRow("Yes with a capital: manual, waits for Next")
            << QByteArray("Yes") << 2 << true << QByteArray() << QString() << QString()
            << QStringList{a, b} << QStringLiteral("中文");
        // "yes" anywhere in the line is enough for automatic install.
        QTest::newRow("yes inside a longer text: automatic")
            << QByteArray("install yes please") << 2 << false << QByteArray() << QString()
            << QString() << QStringList{a, b} << QStringLiteral("中文");
    }

    // The first installer sleeps before writing its mark; the run must start the next one and end
    // without waiting for it to exit.
    void install_firstInstallerStillRunning_nextStartedAndRunEnds()
    {
        FormFixture f;
        f.server.route(QStringLiteral("/a.exe"),
                       FormFixture::body(installer("a.exe", 12000, "sleep 2\n")));
        f.server.route(QStringLiteral("/b.exe"), FormFixture::body(installer("b.exe")));
        startRun(f, "yes", served(f, "A|@/a.exe\r\nB|@/b.exe\r\n"));

        QVERIFY(f.waitForEnd());
        QCOMPARE(f.starter.started,
                 pluginPaths(f, {QStringLiteral("a.exe"), QStringLiteral("b.exe")}));
        // The first installer is still running when the second has started and the run has ended.
        QVERIFY(!sortedMarks(f).contains(QStringLiteral("a.exe")));
        QVERIFY(QTest::qWaitFor([&] { return sortedMarks(f).contains(QStringLiteral("b.exe")); },
                                5000));
        // Allows the first installer's two-second sleep plus time to start before both marks are
        // present.
        QVERIFY(QTest::qWaitFor([&] { return sortedMarks(f).size() == 2; }, 10000));
        QCOMPARE(sortedMarks(f), (QStringList{QStringLiteral("a.exe"), QStringLiteral("b.exe")}));
    }
};

// Builds a QApplication-based main, which the widget tests need.
QTEST_MAIN(RunTest)
#include "tst_run.moc"
