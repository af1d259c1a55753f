#include "progressbar.h"

#include <QStyleOptionProgressBar>
#include <QStylePainter>

#include <algorithm>

ProgressBar::ProgressBar(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProgressBar::setMaximum(int maximum)
{
    maximum = std::max(maximum, 0);
    if (maximum == m_maximum)
        return;
    m_maximum = maximum;
    update();
    setValue(m_value);
}

void ProgressBar::setValue(int value)
{
    value = std::clamp(value, 0, m_maximum);
    if (value == m_value)
        return;
    m_value = value;
    update();
    Q_EMIT valueChanged(value);
}

QSize ProgressBar::sizeHint() const
{
    QStyleOptionProgressBar option;
    option.initFrom(this);
    const int height = fontMetrics().height() + 4;
    return style()->sizeFromContents(QStyle::CT_ProgressBar, &option, QSize(100, height), this);
}

QSize ProgressBar::minimumSizeHint() const
{
    const int height = sizeHint().height();
    return {height, height};
}

void ProgressBar::paintEvent(QPaintEvent *)
{
    QStyleOptionProgressBar option;
    option.initFrom(this);
    option.minimum = 0;
    // Nothing of nothing is complete: drawn full rather than as a busy indicator.
    option.maximum = std::max(m_maximum, 1);
    option.progress = m_maximum == 0 ? 1 : m_value;
    option.textVisible = false;
    option.state |= QStyle::State_Horizontal;
    QStylePainter painter(this);
    painter.drawControl(QStyle::CE_ProgressBar, option);
}
