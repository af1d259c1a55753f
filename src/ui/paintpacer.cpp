#include "ui/paintpacer.h"

PaintPacer::PaintPacer(QWidget *panel, int intervalMs, QObject *parent)
    : QObject(parent), m_panel(panel), m_intervalMs(intervalMs)
{
    m_sincePaint.start();
    m_catchUp.setSingleShot(true);
    connect(&m_catchUp, &QTimer::timeout, this, &PaintPacer::paintNow);
}

void PaintPacer::begin()
{
    m_inBurst = true;
    if (m_panel)
        m_panel->setUpdatesEnabled(false);
}

void PaintPacer::end()
{
    m_inBurst = false;
    const qint64 left = m_intervalMs - m_sincePaint.elapsed();
    if (left <= 0)
        paintNow();
    else
        m_catchUp.start(int(left));
}

void PaintPacer::paintNow()
{
    m_catchUp.stop();
    if (m_panel) {
        m_panel->setUpdatesEnabled(true);
        m_panel->repaint();
        if (m_inBurst)
            m_panel->setUpdatesEnabled(false);
    }
    // From the end of this paint: a slow paint does not bring the next one closer.
    m_sincePaint.restart();
}
