#pragma once

#include <QLabel>

// A picture that keeps its colours while its window is disabled: the window is disabled
// while the installers start, and a greyed banner and logo look broken rather than busy.
class PictureLabel final : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override;
};
