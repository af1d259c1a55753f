#pragma once

#include "download/transferrules.h"
#include "ui/paintpacer.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class QLabel;
class ProgressBar;

// The download's bar and progress line, painted at a pace a person can read.
class ProgressPanel final : public QObject
{
public:
    // `panel` holds the bar and the line; it is painted at most every `paintIntervalMs`
    // while a body is read.
    ProgressPanel(ProgressBar *bar, QLabel *line, QWidget *panel, int paintIntervalMs,
                  QObject *parent = nullptr);

    // A body of `total` bytes (0: not known) is on its way; `full`: the bar shows full
    // until its first chunk has been written.
    void setTotal(qint64 total, bool full);
    // Reading a body starts (`true`) or ends.
    void reading(bool on);
    // `fileName` was asked for: the bar starts empty and the line names it until its body
    // comes; after kQuietMs without a byte the line says the server is waited for.
    void waiting(const QString &fileName);
    void progress(qint64 position, qint64 total, const QString &currentFile);
    void retryCountdown(const QString &reason, int secondsLeft, int retry, int maxRetries,
                        const QString &fileName);

    static constexpr int kQuietMs = 5000;

private:
    ProgressBar *m_bar;
    QLabel *m_line;
    PaintPacer m_painting;
    std::optional<TransferRules::ProgressLineFormat> m_lineFormat;
    std::optional<PaintPacer::Burst> m_burst;
    QTimer m_quiet;
    QString m_fileName;
};
