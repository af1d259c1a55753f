#include "ui/picturelabel.h"

#include <QPainter>
#include <QStyle>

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
