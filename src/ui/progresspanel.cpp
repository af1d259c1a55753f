#include "ui/progresspanel.h"

#include "ui/elide.h"
#include "ui/progressbar.h"

#include <QLabel>

using TransferRules::BarScale;

ProgressPanel::ProgressPanel(ProgressBar *bar, QLabel *line, QWidget *panel, int paintIntervalMs,
                             QObject *parent)
    : QObject(parent), m_bar(bar), m_line(line), m_painting(panel, paintIntervalMs, this)
{
}

void ProgressPanel::setTotal(qint64 total, bool full)
{
    m_bar->setMaximum(BarScale::forTotal(total).toBar(total));
    if (full)
        m_bar->setValue(m_bar->maximum());
}

void ProgressPanel::reading(bool on)
{
    if (on) {
        m_lineFormat.emplace();
        m_burst.emplace(m_painting);
    } else {
        m_burst.reset();
        m_lineFormat.reset();
    }
}

void ProgressPanel::progress(qint64 position, qint64 total, const QString &currentFile)
{
    setTotal(total, false);
    m_bar->setValue(BarScale::forTotal(total).toBar(position));
    m_line->setText(m_lineFormat->line(position, total, fitFileName(m_line, currentFile)));
    m_painting.changed();
}

void ProgressPanel::retryCountdown(const QString &reason, int secondsLeft, int retry,
                                   int maxRetries)
{
    m_line->setText(QStringLiteral("%1，%2 秒后重试（第 %3 次，共 %4 次）…")
                        .arg(reason)
                        .arg(secondsLeft)
                        .arg(retry)
                        .arg(maxRetries));
}
