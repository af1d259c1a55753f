/*
 * Checks PaintPacer, which takes over a widget's repaints inside a Burst scope. Changes reported
 * with changed() during a burst may reach the screen at most once per interval, the last value
 * must be painted after the burst, and updates must be back to normal afterwards. Each slot gets a
 * freshly shown Panel whose paint log is cleared once its first paints have settled.
 */
#include "ui/paintpacer.h"

#include <QElapsedTimer>
#include <QPaintEvent>
#include <QTest>
#include <QWidget>

namespace {

constexpr int kIntervalMs = 30;

// A panel that notes when it was painted and what it showed then.
class Panel final : public QWidget
{
public:
    struct Paint
    {
        qint64 atMs;
        int shown;
    };
    Panel() { m_clock.start(); }
    void setShown(int value)
    {
        m_value = value;
        update();
    }
    QList<Paint> paints;

protected:
    // Logs each paint with the milliseconds since the panel was made and the value it showed.
    void paintEvent(QPaintEvent *) override { paints.append({m_clock.elapsed(), m_value}); }

private:
    QElapsedTimer m_clock;
    int m_value = 0;
};

} // namespace

class TstPaintPacer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_panel = std::make_unique<Panel>();
        m_panel->resize(100, 20);
        m_panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
        // Waiting two intervals lets the paints caused by showing the panel finish before the log
        // is cleared.
        QTest::qWait(2 * kIntervalMs);
        m_panel->paints.clear();
        m_pacer = std::make_unique<PaintPacer>(m_panel.get(), kIntervalMs);
    }
    void cleanup()
    {
        m_pacer.reset();
        m_panel.reset();
    }

    // Values changing on every event-loop turn for a while, as a download's chunks do.
    void burst_manyChanges_paintedAtMostOncePerInterval()
    {
        int value = 0;
        {
            const PaintPacer::Burst burst(*m_pacer);
            QElapsedTimer running;
            running.start();
            // The burst lasts 10 intervals (300 ms), so between 5 and 12 paints are accepted.
            // Successive paints must be at least one interval apart, with 1 ms of slack.
            while (running.elapsed() < 10 * kIntervalMs) {
                m_panel->setShown(++value);
                QCoreApplication::processEvents();
                m_pacer->changed();
            }
        }
        // Polls until the value reached before the burst ended has been painted.
        QTRY_VERIFY(!m_panel->paints.isEmpty() && m_panel->paints.constLast().shown == value);

        const auto &paints = m_panel->paints;
        QVERIFY2(paints.size() >= 5, qPrintable(QString::number(paints.size())));
        QVERIFY2(paints.size() <= 12, qPrintable(QString::number(paints.size())));
        for (qsizetype i = 1; i < paints.size(); ++i)
            QVERIFY2(paints[i].atMs - paints[i - 1].atMs >= kIntervalMs - 1,
                     qPrintable(QStringLiteral("paint %1 after %2 ms")
                                    .arg(i)
                                    .arg(paints[i].atMs - paints[i - 1].atMs)));
    }

    // Short bursts back to back, as a queue of small files: still paced, and the values
    // of the last burst reach the screen once the interval is up.
    void shortBursts_backToBack_pacedAndLastValuesPainted()
    {
        int value = 0;
        QElapsedTimer running;
        running.start();
        while (running.elapsed() < 6 * kIntervalMs) {
            const PaintPacer::Burst burst(*m_pacer);
            for (int chunk = 0; chunk < 20; ++chunk) {
                m_panel->setShown(++value);
                QCoreApplication::processEvents();
                m_pacer->changed();
            }
        }
        // Right after the last burst, updates are still off; the check that follows expects them
        // back once the last value has been painted.
        QCOMPARE(m_panel->updatesEnabled(), false);
        QTRY_VERIFY(!m_panel->paints.isEmpty() && m_panel->paints.constLast().shown == value);
        QVERIFY(m_panel->updatesEnabled());

        const auto &paints = m_panel->paints;
        // Six intervals of bursts allow at most 9 paints.
        QVERIFY2(paints.size() <= 9, qPrintable(QString::number(paints.size())));
        for (qsizetype i = 1; i < paints.size(); ++i)
            QVERIFY(paints[i].atMs - paints[i - 1].atMs >= kIntervalMs - 1);
    }

    // Outside a burst the panel is an ordinary widget again.
    void afterBurst_panelUpdatesAsUsual()
    {
        {
            const PaintPacer::Burst burst(*m_pacer);
            m_panel->setShown(1);
        }
        // Waits for updates to come back, then checks that an ordinary setShown is painted without
        // any pacer involved.
        QTRY_VERIFY(m_panel->updatesEnabled());
        m_panel->paints.clear();
        m_panel->setShown(2);
        QTRY_VERIFY(!m_panel->paints.isEmpty());
        QCOMPARE(m_panel->paints.constLast().shown, 2);
    }

private:
    std::unique_ptr<Panel> m_panel;
    std::unique_ptr<PaintPacer> m_pacer;
};

QTEST_MAIN(TstPaintPacer)
#include "tst_paintpacer.moc"
