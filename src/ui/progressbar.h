#pragma once

#include <QWidget>

// The download bar: a total and a position, drawn by the style like any progress bar.
// A download sets both for every chunk it writes, so setting them only records the
// values and asks for a paint later. (QProgressBar works out on every change whether
// it must repaint at once, which costs more than handling the chunk itself.)
class ProgressBar final : public QWidget
{
    Q_OBJECT

public:
    explicit ProgressBar(QWidget *parent = nullptr);

    int minimum() const { return 0; }
    int maximum() const { return m_maximum; }
    int value() const { return m_value; }
    // A negative total counts as 0; the position is kept within 0 and the total.
    void setMaximum(int maximum);
    void setValue(int value);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void valueChanged(int value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_maximum = 100;
    int m_value = 0;
};
