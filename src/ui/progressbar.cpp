#include "ui/progressbar.h"

#include <QAccessibleWidget>
#include <QStyleOptionProgressBar>
#include <QStylePainter>

#include <algorithm>

namespace {

// What a screen reader learns of the bar: a progress bar with a value, a minimum and a
// maximum, as Qt's own progress bar reports itself.
class AccessibleProgressBar final : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit AccessibleProgressBar(ProgressBar *bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Value)
            return QAccessibleWidget::text(t);
        const int maximum = bar()->maximum();
        const int percent = maximum == 0 ? 100 : int(qint64(bar()->value()) * 100 / maximum);
        return QString::number(percent) + u'%';
    }

    QVariant currentValue() const override { return bar()->value(); }
    void setCurrentValue(const QVariant &) override {} // shown, not set by the user
    QVariant maximumValue() const override { return bar()->maximum(); }
    QVariant minimumValue() const override { return bar()->minimum(); }
    QVariant minimumStepSize() const override { return 0; }

private:
    ProgressBar *bar() const { return static_cast<ProgressBar *>(widget()); }
};

QAccessibleInterface *accessibleProgressBar(const QString &className, QObject *object)
{
    if (className == u"ProgressBar" && object && object->isWidgetType())
        return new AccessibleProgressBar(static_cast<ProgressBar *>(object));
    return nullptr;
}

} // namespace

ProgressBar::ProgressBar(QWidget *parent) : QWidget(parent)
{
    static const bool registered = [] {
        QAccessible::installFactory(accessibleProgressBar);
        return true;
    }();
    Q_UNUSED(registered);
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
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, value);
        QAccessible::updateAccessibility(&event);
    }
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
