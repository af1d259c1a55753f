#pragma once

#include <QLabel>
#include <QString>

// A picture that keeps its colours while its window is disabled: the window is disabled
// while the installers start, and a greyed banner and logo look broken rather than busy.
// The picture is read from its file only when the label is first shown: a run whose window
// never opens (unattended) does not decode pictures nobody sees; the logo alone costs more
// than half of the program's start-up.
class PictureLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit PictureLabel(const QString &file, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_file; // still to be read; empty once it was
};
