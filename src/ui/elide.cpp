/*
 * Shortens names to the room a widget has: a check box caption ends in an ellipsis, and a file
 * name on a label loses its middle. The label variant keeps a one-entry cache of its last answer.
 */
#include "ui/elide.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>

void setElidedCaption(QCheckBox *box, const QString &name)
{
    QStyleOptionButton option;
    option.initFrom(box);
    // The room is only the contents beside the indicator, not the whole box.
    const int room =
        box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width();
    const QString shown = box->fontMetrics().elidedText(name, Qt::ElideRight, room);
    // Ampersands are doubled after eliding, so the width was measured on the name as it is shown.
    box->setText(QString(shown).replace(u'&', QStringLiteral("&&")));
    box->setToolTip(shown == name ? QString() : name);
}

QString fitFileName(const QLabel *line, const QString &fileName)
{
    struct Fitted
    {
        const QLabel *line = nullptr;
        int width = -1;
        QString name;
        QString shown;
    };
    // One entry shared by every label: a different label, width or name recomputes it.
    static Fitted last;
    if (last.line != line || last.width != line->width() || last.name != fileName) {
        // The margin is taken off both sides of the contents rectangle.
        const int room = line->contentsRect().width() - 2 * line->margin();
        last = {line, line->width(), fileName,
                line->fontMetrics().elidedText(fileName, Qt::ElideMiddle, room)};
    }
    return last.shown;
}
