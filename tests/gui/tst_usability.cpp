// What a person meets at the window: keys, Qt's own texts in Chinese, pictures while the
// window is disabled, long names, and what a screen reader learns of the download bar.

#include "platform/codepage936.h"
#include "ui/application.h"
#include "ui/elide.h"
#include "formfixture.h"
#include "ui/progressbar.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>

namespace {

// A plugin that installs: a shell script that does nothing, padded to `size` bytes.
QByteArray quietInstaller(int size)
{
    // The script header is 17 bytes, so the padding is size minus 18 '#' characters plus a final
    // newline, and the result is exactly `size` bytes. For example, 20000 gives 17 + 19982 + 1.
    // The sizes used here are far above that header.
    QByteArray script = "#!/bin/sh\nexit 0\n";
    script += QByteArray(size - script.size() - 1, '#') + '\n';
    return script;
}

// Reads the whole form log as UTF-8. If the log can't be opened it returns an empty string, so a
// later contains() check fails and its message prints nothing.
QString logText(const FormFixture &f)
{
    QFile log(f.form->logPath());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// Where a key typed now goes: the focused control, or the window when none has the focus.
void typeKey(FormFixture &f, int key)
{
    // When no widget holds the focus, the key goes to the form itself, as a key typed at an
    // unfocused window would.
    QWidget *focused = QApplication::focusWidget();
    QTest::keyClick(focused ? focused : f.form.get(), Qt::Key(key));
}

} // namespace

class UsabilityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A run of three plugins, the large one in the middle; at `stage` a key is typed where
    // a person's key would go. Only the control the person sees with the focus may act.
    void key_atEveryStage_doesWhatTheFocusedControlSays_data()
    {
        // Each of the five stages is crossed with Return and Space, giving ten rows such as
        // "panel, Space".
        QTest::addColumn<QString>("stage");
        QTest::addColumn<int>("key");
        for (const char *stage : {"start screen", "download", "retry wait", "panel", "end box"}) {
            QTest::addRow("%s, Return", stage) << QString::fromLatin1(stage) << int(Qt::Key_Return);
            QTest::addRow("%s, Space", stage) << QString::fromLatin1(stage) << int(Qt::Key_Space);
        }
    }

    void key_atEveryStage_doesWhatTheFocusedControlSays()
    {
        QFETCH(QString, stage);
        QFETCH(int, key);

        FormFixture f;
        // 3 << 20 is 3 MiB, the largest of the three plugins, so its transfer lasts long enough
        // for the timer below to type a key while it is under way.
        const QByteArray big = quietInstaller(3 << 20);
        ScriptedResponse slow = FormFixture::body(big);
        // 3 MiB in 256 KiB pieces is 12 pieces; at 40 ms apart that is roughly half a second, many
        // ticks of the 10 ms typist.
        slow.trickleBytes = 256 * 1024;
        slow.trickleIntervalMs = 40;
        ScriptedResponse busy;
        busy.status = 503;
        busy.reason = "Service Unavailable";
        busy.body = "later";
        busy.headers = {{"Retry-After", "1"}};
        // Only the "retry wait" stage first answers /big.exe with 503 and Retry-After 1, then
        // serves the slow body on the next request. Every other stage gets the slow body at once.
        f.server.routeSequence(QStringLiteral("/big.exe"),
                               stage == u"retry wait" ? QList{busy, slow} : QList{slow});
        f.server.route(QStringLiteral("/one.exe"), FormFixture::body(quietInstaller(20000)));
        f.server.route(QStringLiteral("/three.exe"), FormFixture::body(quietInstaller(20000)));
        const QByteArray base = f.server.base().toLatin1();
        // The plugin list that setup2.ini points at names One, Big and Three in that order, so the
        // large download sits between two small ones.
        f.write(QStringLiteral("setup2.ini"), "1.0\r\nno\r\nlist=" + base + "/soft.ini\r\n");
        // setup.ini gives back the same version; the final checks require it to be fetched exactly
        // once.
        f.server.route(QStringLiteral("/Pelmora/setup.ini"), FormFixture::body("1.0\r\n"));
        f.server.route(QStringLiteral("/soft.ini"),
                       FormFixture::body("One|" + base + "/one.exe\r\nBig|" + base +
                                         "/big.exe\r\nThree|" + base + "/three.exe\r\n"));
        f.form->open();
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));

        // The transfer runs nested in the window's events: the key comes from a timer, as a
        // person's would, while the body arrives or the retry is waited for.
        const std::function<bool()> due = [&]() -> bool {
            // "download" is due when the progress line names big.exe but does not yet start with
            // "3.000", so the key lands while the body is still arriving.
            if (stage == u"download")
                return f.form->Label3->text().contains(QStringLiteral("finished(MB)  big.exe")) &&
                       !f.form->Label3->text().startsWith(QStringLiteral("3.000"));
            if (stage == u"retry wait")
                return f.form->Label3->text().contains(QStringLiteral("秒后重试"));
            if (stage == u"panel")
                return f.form->Command6->isVisible();
            // "end box" waits until an exit has been recorded. "start screen" falls through to
            // true but is typed directly, before the timer starts.
            if (stage == u"end box")
                return f.exit.count > 0;
            return true;
        };
        QString captionAtKey;
        QString lineAtKey;
        bool typed = false;
        QTimer typist;
        typist.setInterval(10);
        QObject::connect(&typist, &QTimer::timeout, [&] {
            // `typed` makes the timer send at most one key. The caption and progress line are
            // saved at that moment for the retry-wait checks below.
            if (typed || !due())
                return;
            typed = true;
            captionAtKey = f.form->windowTitle();
            lineAtKey = f.form->Label3->text();
            typeKey(f, key);
        });
        // On the start screen Command8 holds the focus and the key itself starts the run. Every
        // other stage starts with a mouse click, after which Command8 must be disabled so a later
        // key cannot start a second run.
        if (stage == u"start screen") {
            QVERIFY(f.form->Command8->hasFocus());
            typeKey(f, key);
            typed = true;
        } else {
            QTest::mouseClick(f.form->Command8, Qt::LeftButton);
            QVERIFY(!f.form->Command8->isEnabled());
        }
        typist.start();
        // Waits up to 30 s for the panel's Command6 to appear and the key to be sent. The end-box
        // stage is exempt because its key comes only after the exit.
        QVERIFY(QTest::qWaitFor(
            [&] { return f.form->Command6->isVisible() && (typed || stage == u"end box"); },
            30000));

        if (stage == u"retry wait") {
            // What is waited for is named, not the plugin before it.
            QCOMPARE(captionAtKey, QStringLiteral("插件下载......Big"));
            QVERIFY2(lineAtKey.startsWith(QStringLiteral("big.exe：服务器暂时无法应答")),
                     qPrintable(lineAtKey));
        }
        // In every stage but "panel", the stray key must leave the focus on Command6 and cause no
        // exit, so Return is pressed on Command6 here. In the panel stage the typed key was that
        // press.
        if (stage != u"panel") {
            // Nothing was pressed on the way: on the panel 下一步 has the focus.
            QVERIFY(f.form->Command6->hasFocus());
            QCOMPARE(f.exit.count, 0);
            QTest::keyClick(f.form->Command6, Qt::Key_Return);
        }
        QVERIFY(f.waitForEnd());
        // The end-box key is due only once the exit is counted during waitForEnd, so the test
        // gives the timer up to 2 s more to fire.
        if (stage == u"end box")
            QVERIFY(QTest::qWaitFor([&] { return typed; }, 2000));
        // Whatever stage the key came in, the outcome is the same: one completion message, exit
        // code 0, three plugins done and started, and no ignored press in the log.
        QCOMPARE(f.messages.texts, QStringList{QStringLiteral("安装完成！")});
        QCOMPARE(f.exit.codes, QList<int>{0});
        QCOMPARE(f.server.requestCount(QStringLiteral("/Pelmora/setup.ini")), 1);
        QCOMPARE(f.form->DoneCount, qint16(3));
        QCOMPARE(f.starter.started.size(), 3);
        QVERIFY2(!logText(f).contains(QStringLiteral("被忽略")), qPrintable(logText(f)));
        // What was chosen is in the log: boxes left grey count as ticked.
        QVERIFY2(
            logText(f).contains(QStringLiteral("选择：已勾选 “One”、“Big”、“Three”；未勾选 无")),
            qPrintable(logText(f)));
    }

    void windowClosed_midDownload_logNamesThePluginAndTheEnd()
    {
        FormFixture f;
        // 1 MiB in 64 KiB pieces every 50 ms is 16 pieces over about 800 ms, so the closer sees
        // the progress line well before the body ends.
        ScriptedResponse slow = FormFixture::body(quietInstaller(1 << 20));
        slow.trickleBytes = 64 * 1024;
        slow.trickleIntervalMs = 50;
        f.server.route(QStringLiteral("/big.exe"), slow);
        // The download list is set directly with one entry, so no list file is served and Command1
        // starts the download.
        f.form->DownList[0] = "Big|" + f.server.url(QStringLiteral("/big.exe")).toEncoded();
        f.form->show();
        QTimer closer;
        closer.setInterval(10);
        // Closes the window as soon as the progress line shows "finished(MB)", that is, once bytes
        // of big.exe are being counted.
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (f.form->Label3->text().contains(QStringLiteral("finished(MB)")))
                f.form->close();
        });
        closer.start();
        Form1::press(f.form->Command1);
        QVERIFY(QTest::qWaitFor([&] { return !f.form->isVisible(); }, 10000));

        // Closing mid-download must end with exit code 8, and the log must carry a note line
        // naming Big, then the end line last.
        QCOMPARE(f.form->exitCode(), 8);
        const QString logged = logText(f);
        QVERIFY2(logged.contains(QStringLiteral("| plugin | note | Big | ")) &&
                     logged.contains(QStringLiteral("窗口在运行结束前被关闭，这个文件没有下载完")),
                 qPrintable(logged));
        QVERIFY2(logged.trimmed().endsWith(QStringLiteral("| end | exit code 8")),
                 qPrintable(logged));
    }

    void stepPressedAgain_whileItsRunIsUnderWay_ignoredAndLogged()
    {
        FormFixture f;
        f.form->open();
        // The second press of Command8 comes while the first run is under way. Only one setup.ini
        // request and one message may result, and the log records the ignored press.
        Form1::press(f.form->Command8);
        Form1::press(f.form->Command8);
        QVERIFY(f.server.waitForRequest(QStringLiteral("/Pelmora/setup.ini"), 5000));
        QVERIFY(f.waitForEnd());
        QCOMPARE(f.server.requestCount(QStringLiteral("/Pelmora/setup.ini")), 1);
        QCOMPARE(f.messages.texts.size(), 1);
        QVERIFY2(logText(f).contains(QStringLiteral("“启动Orvelle”已在运行，这次按下被忽略")),
                 qPrintable(logText(f)));
    }

    void key_onFocusedStartButton_startsTheRun_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void key_onFocusedStartButton_startsTheRun()
    {
        QFETCH(int, key);
        FormFixture f;
        f.form->open();
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        QVERIFY(f.form->Command8->hasFocus());

        // Keypad Enter is sent with KeypadModifier because a real keypad key arrives that way.
        // Return and Space carry no modifier.
        const Qt::KeyboardModifiers modifiers =
            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QTest::keyClick(f.form->Command8, Qt::Key(key), modifiers);
        // The run has started once Frame1 shows and Command8 is hidden.
        QVERIFY(f.form->Frame1->isVisible());
        QVERIFY(!f.form->Command8->isVisible());
    }

    void returnKey_onNextButtonShownLater_installsAndEnds()
    {
        FormFixture f;
        f.form->open();
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        // Puts the window into the panel state by hand instead of running any downloads.
        f.form->Frame1->show();
        f.form->Command8->hide();
        f.form->Command6->show();
        f.form->Command6->setFocus();
        QVERIFY(f.form->Command6->hasFocus());

        // The press alone: the window is disabled by the time the key would come up.
        QTest::keyPress(f.form->Command6, Qt::Key_Return);
        // The key-down alone must install, show the single completion message and exit exactly
        // once.
        QCOMPARE(f.messages.texts, QStringList{QStringLiteral("安装完成！")});
        QCOMPARE(f.exit.count, 1);
    }

    void returnKey_withModifier_pressesNothing()
    {
        FormFixture f;
        f.form->open();
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        // Ctrl+Return on the focused Command8 must not start the run, so Command8 stays visible.
        QTest::keyClick(f.form->Command8, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(f.form->Command8->isVisible());
    }

    void qtTranslations_messageBoxOkButton_readsInChinese()
    {
        // The Ok button's text then comes from Qt's own translation rather than from any text the
        // program sets.
        QVERIFY2(installQtChineseTranslations(*qApp), "Qt's Chinese translations are installed");
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Orvelle"), QStringLiteral("x"),
                        QMessageBox::Ok);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    }

    void disabledWindow_picturesKeepTheirColours_data()
    {
        QTest::addColumn<QString>("picture");
        // Rows name the two picture labels by object name, which findChild looks up below.
        QTest::newRow("banner") << QStringLiteral("Image1");
        QTest::newRow("logo") << QStringLiteral("Image2");
    }

    void disabledWindow_picturesKeepTheirColours()
    {
        QFETCH(QString, picture);
        FormFixture f;
        f.form->show();
        auto *label = f.form->findChild<QLabel *>(picture);
        QVERIFY(label);
        // Without its picture a label looks the same either way.
        QVERIFY(!label->pixmap().isNull());
        const QImage enabled = label->grab().toImage();
        f.form->setEnabled(false);
        QVERIFY(!label->isEnabled());
        // The grab taken after disabling must equal the enabled one exactly, so the disabled style
        // may not grey the picture.
        QCOMPARE(label->grab().toImage(), enabled);
    }

    // The logo alone is most of the start-up's work; an unattended run shows no window.
    void unattendedRun_readsNoPicture()
    {
        // The setup callback marks the run unattended before the form is built.
        FormFixture f([](Form1Setup &setup) { setup.unattended = true; });
        f.write(QStringLiteral("setup2.ini"),
                "1.0\r\n0\r\nlist=" + f.server.base().toLatin1() + "/soft.ini\r\n");
        f.server.route(QStringLiteral("/Pelmora/setup.ini"), FormFixture::body("1.0\r\n"));
        // An empty plugin list leaves nothing to download, so the unattended run ends quickly.
        f.server.route(QStringLiteral("/soft.ini"), FormFixture::body(""));
        f.form->open();
        QVERIFY(f.waitForEnd());
        QVERIFY(!f.form->isVisible());
        // Both labels must exist yet hold no pixmap once the run has ended.
        for (const char *name : {"Image1", "Image2"}) {
            auto *label = f.form->findChild<QLabel *>(QLatin1String(name));
            QVERIFY2(label, name);
            QVERIFY2(label->pixmap().isNull(), name);
        }
    }

    void choicePanel_names_fitTheirBoxes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption"); // empty: cut, compared by its ends
        QTest::addColumn<bool>("cut");

        QTest::newRow("short") << QStringLiteral("图片查看器") << QStringLiteral("图片查看器")
                               << false;
        // A single & in a button caption is taken as a shortcut mark, so the expected caption
        // doubles it to show the character itself.
        QTest::newRow("ampersand is no shortcut mark")
            << QStringLiteral("Tom & Jerry") << QStringLiteral("Tom && Jerry") << false;
        // 120 Chinese characters and 240 unbroken Latin letters are both far wider than a box, so
        // both must be cut.
        QTest::newRow("long Chinese") << QStringLiteral("插件").repeated(60) << QString() << true;
        QTest::newRow("long Latin, no spaces")
            << QStringLiteral("Plugin").repeated(40) << QString() << true;
    }

    void choicePanel_names_fitTheirBoxes()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(bool, cut);

        FormFixture f;
        f.form->show();
        // DoneList entries are "name|file" in code page 936. The first box gets the name under
        // test and the second a plain "B".
        f.form->DoneList[0] = CodePage936::encode(name) + "|a.exe";
        f.form->DoneList[1] = "B|b.exe";
        f.form->ShowPluginChoices();

        QCheckBox *box = f.form->Check1.at(0);
        if (cut) {
            // A cut caption ends in one ellipsis, everything before it is a prefix of the name,
            // and the full name moves to the tool tip.
            QVERIFY(box->text().endsWith(u'…'));
            QVERIFY(name.startsWith(box->text().chopped(1)));
            QCOMPARE(box->toolTip(), name);
        } else {
            QCOMPARE(box->text(), caption);
            QVERIFY(box->toolTip().isEmpty());
        }
        QStyleOptionButton option;
        option.initFrom(box);
        // The room is the style's content rectangle of the check box, beside the indicator. Every
        // caption, cut or not, must fit its width.
        const QRect room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        QVERIFY(box->fontMetrics().horizontalAdvance(box->text()) <= room.width());
        // The box below keeps its own short name.
        QCOMPARE(f.form->Check1.at(1)->text(), QStringLiteral("B"));
        QVERIFY(f.form->Check1.at(1)->toolTip().isEmpty());
    }

    void progressLine_longFileName_isShortenedInTheMiddle()
    {
        QLabel line;
        line.setFixedWidth(353);
        const QString shortName = QStringLiteral("plugin.exe");
        QCOMPARE(fitFileName(&line, shortName), shortName);

        // 23 characters repeated eight times plus "-2024.exe" makes 193 characters, far wider than
        // 353 px. The cut keeps the start and the extension and drops the middle.
        const QString longName =
            QStringLiteral("a-very-long-plugin-name").repeated(8) + QStringLiteral("-2024.exe");
        const QString fitted = fitFileName(&line, longName);
        QVERIFY(fitted.contains(u'…'));
        QVERIFY(fitted.startsWith(QStringLiteral("a-very")));
        QVERIFY(fitted.endsWith(QStringLiteral("2024.exe")));
        QVERIFY(line.fontMetrics().horizontalAdvance(fitted) <= line.width());
        // A wider line holds more of the name.
        line.setFixedWidth(600);
        // At 600 px more characters fit beside the ellipsis, so the result grows.
        QVERIFY(fitFileName(&line, longName).size() > fitted.size());
    }

    void progressBar_screenReader_seesRoleAndValues_data()
    {
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << 100 << 0 << QStringLiteral("0%");
        // 50 of 200 reads 25%, and a zero maximum reads 100%. 1999999999 of 2000000000 reads 99%,
        // so the percentage is truncated rather than rounded, and the product with 100 must not
        // overflow int.
        QTest::newRow("a quarter") << 200 << 50 << QStringLiteral("25%");
        QTest::newRow("nothing of nothing") << 0 << 0 << QStringLiteral("100%");
        QTest::newRow("large total") << 2000000000 << 1999999999 << QStringLiteral("99%");
    }

    void progressBar_screenReader_seesRoleAndValues()
    {
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(QString, text);

        ProgressBar bar;
        bar.setMaximum(maximum);
        bar.setValue(value);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&bar);
        QVERIFY(accessible);
        // The screen reader must see the ProgressBar role, a value range of 0 to maximum with the
        // current value, and the percentage as the Value text.
        QCOMPARE(accessible->role(), QAccessible::ProgressBar);
        QAccessibleValueInterface *values = accessible->valueInterface();
        QVERIFY(values);
        QCOMPARE(values->currentValue().toInt(), value);
        QCOMPARE(values->minimumValue().toInt(), 0);
        QCOMPARE(values->maximumValue().toInt(), maximum);
        QCOMPARE(accessible->text(QAccessible::Value), text);
    }
};

// Runs every private slot as a test. Each _data slot feeds its rows to the slot of the same name
// without that suffix.
QTEST_MAIN(UsabilityTest)
#include "tst_usability.moc"
