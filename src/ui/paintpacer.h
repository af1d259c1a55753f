#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

// Paints a panel whose values change faster than anyone can read them at most once per
// interval. During a burst of changes (a download's body) the panel's updates are off and
// it is painted by hand whenever the interval has passed. Between bursts that follow
// closely (a queue of small files) the pace holds too: when a burst ends before its
// interval is up, the panel is painted once the interval is, so its last values always
// reach the screen.
class PaintPacer final : public QObject
{
public:
    PaintPacer(QWidget *panel, int intervalMs, QObject *parent = nullptr);

    // Scope of one burst.
    class Burst
    {
    public:
        explicit Burst(PaintPacer &pacer) : m_pacer(pacer) { m_pacer.begin(); }
        ~Burst() { m_pacer.end(); }
        Burst(const Burst &) = delete;
        Burst &operator=(const Burst &) = delete;

    private:
        PaintPacer &m_pacer;
    };

    // The panel's values have changed: painted now if the interval has passed.
    void changed()
    {
        if (m_sincePaint.elapsed() >= m_intervalMs)
            paintNow();
    }

private:
    void begin();
    void end();
    void paintNow();

    QPointer<QWidget> m_panel;
    int m_intervalMs;
    QElapsedTimer m_sincePaint;
    QTimer m_catchUp;
    bool m_inBurst = false;
};
