#include "ui/progresspanel.h"

#include "ui/elide.h"
#include "ui/progressbar.h"

#include <QLabel>

using TransferRules::BarScale;

ProgressPanel::ProgressPanel(ProgressBar *bar, QLabel *line, QWidget *panel, int paintIntervalMs,
                             QObject *parent)
    : QObject(parent), m_bar(bar), m_line(line), m_painting(panel, paintIntervalMs, this)
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kQuietMs);
    m_quiet.callOnTimeout(this, [this] {
        m_line->setText(
            QStringLiteral("正在等待服务器发送数据… %1").arg(fitFileName(m_line, m_fileName)));
    });
}

void ProgressPanel::waiting(const QString &fileName)
{
    // Another file: the bar no longer shows the one before. The same file asked again
    // keeps what the bar showed of it.
    if (fileName != m_fileName) {
        m_bar->setMaximum(100);
        m_bar->setValue(0);
    }
    m_fileName = fileName;
    m_line->setText(QStringLiteral("正在请求… %1").arg(fitFileName(m_line, fileName)));
    m_quiet.start();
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
        m_quiet.stop();
    }
}

void ProgressPanel::progress(qint64 position, qint64 total, const QString &currentFile)
{
    setTotal(total, false);
    m_bar->setValue(BarScale::forTotal(total).toBar(position));
    m_line->setText(m_lineFormat->line(position, total, fitFileName(m_line, currentFile)));
    m_painting.changed();
    m_quiet.start();
}

void ProgressPanel::retryCountdown(const QString &reason, int secondsLeft, int retry,
                                   int maxRetries, const QString &fileName)
{
    m_quiet.stop();
    m_line->setText(QStringLiteral("%1：%2，%3 秒后重试（第 %4 次，共 %5 次）…")
                        .arg(fitFileName(m_line, fileName), reason)
                        .arg(secondsLeft)
                        .arg(retry)
                        .arg(maxRetries));
}
