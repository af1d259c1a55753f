#include "ui/picturelabel.h"

#include <QPainter>
#include <QPixmap>
#include <QStyle>

PictureLabel::PictureLabel(const QString &file, QWidget *parent) : QLabel(parent), m_file(file) {}

void PictureLabel::showEvent(QShowEvent *event)
{
    // Before the first paint, so the label is painted once, with its picture.
    if (!m_file.isEmpty()) {
        setPixmap(QPixmap(m_file));
        m_file.clear();
    }
    QLabel::showEvent(event);
}

void PictureLabel::paintEvent(QPaintEvent *event)
{
    const QPixmap picture = pixmap();
    if (picture.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (hasScaledContents())
        painter.drawPixmap(contentsRect(), picture);
    else
        style()->drawItemPixmap(&painter, contentsRect(), int(alignment()), picture);
}
