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

class UsabilityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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

        const Qt::KeyboardModifiers modifiers =
            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QTest::keyClick(f.form->Command8, Qt::Key(key), modifiers);
        QVERIFY(f.form->Frame1->isVisible());
        QVERIFY(!f.form->Command8->isVisible());
    }

    void returnKey_onNextButtonShownLater_installsAndEnds()
    {
        FormFixture f;
        f.form->open();
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        f.form->Frame1->show();
        f.form->Command8->hide();
        f.form->Command6->show();
        f.form->Command6->setFocus();
        QVERIFY(f.form->Command6->hasFocus());

        // The press alone: the window is disabled by the time the key would come up.
        QTest::keyPress(f.form->Command6, Qt::Key_Return);
        QCOMPARE(f.messages.texts, QStringList{QStringLiteral("安装完成！")});
        QCOMPARE(f.exit.count, 1);
    }

    void returnKey_withModifier_pressesNothing()
    {
        FormFixture f;
        f.form->open();
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        QTest::keyClick(f.form->Command8, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(f.form->Command8->isVisible());
    }

    void qtTranslations_messageBoxOkButton_readsInChinese()
    {
        QVERIFY2(installQtChineseTranslations(*qApp), "Qt's Chinese translations are installed");
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Orvelle"), QStringLiteral("x"),
                        QMessageBox::Ok);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    }

    void disabledWindow_picturesKeepTheirColours_data()
    {
        QTest::addColumn<QString>("picture");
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
        const QImage enabled = label->grab().toImage();
        f.form->setEnabled(false);
        QVERIFY(!label->isEnabled());
        QCOMPARE(label->grab().toImage(), enabled);
    }

    void choicePanel_names_fitTheirBoxes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption"); // empty: cut, compared by its ends
        QTest::addColumn<bool>("cut");

        QTest::newRow("short") << QStringLiteral("图片查看器") << QStringLiteral("图片查看器")
                               << false;
        QTest::newRow("ampersand is no shortcut mark")
            << QStringLiteral("Tom & Jerry") << QStringLiteral("Tom && Jerry") << false;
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
        f.form->DoneList[0] = CodePage936::encode(name) + "|a.exe";
        f.form->DoneList[1] = "B|b.exe";
        f.form->ShowPluginChoices();

        QCheckBox *box = f.form->Check1.at(0);
        if (cut) {
            QVERIFY(box->text().endsWith(u'…'));
            QVERIFY(name.startsWith(box->text().chopped(1)));
            QCOMPARE(box->toolTip(), name);
        } else {
            QCOMPARE(box->text(), caption);
            QVERIFY(box->toolTip().isEmpty());
        }
        QStyleOptionButton option;
        option.initFrom(box);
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

        const QString longName =
            QStringLiteral("a-very-long-plugin-name").repeated(8) + QStringLiteral("-2024.exe");
        const QString fitted = fitFileName(&line, longName);
        QVERIFY(fitted.contains(u'…'));
        QVERIFY(fitted.startsWith(QStringLiteral("a-very")));
        QVERIFY(fitted.endsWith(QStringLiteral("2024.exe")));
        QVERIFY(line.fontMetrics().horizontalAdvance(fitted) <= line.width());
        // A wider line holds more of the name.
        line.setFixedWidth(600);
        QVERIFY(fitFileName(&line, longName).size() > fitted.size());
    }

    void progressBar_screenReader_seesRoleAndValues_data()
    {
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << 100 << 0 << QStringLiteral("0%");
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
        QCOMPARE(accessible->role(), QAccessible::ProgressBar);
        QAccessibleValueInterface *values = accessible->valueInterface();
        QVERIFY(values);
        QCOMPARE(values->currentValue().toInt(), value);
        QCOMPARE(values->minimumValue().toInt(), 0);
        QCOMPARE(values->maximumValue().toInt(), maximum);
        QCOMPARE(accessible->text(QAccessible::Value), text);
    }
};

QTEST_MAIN(UsabilityTest)
#include "tst_usability.moc"
