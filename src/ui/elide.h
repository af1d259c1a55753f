#pragma once

#include <QString>

class QCheckBox;
class QLabel;

// Shows `name` as the caption of `box`, as it is ("&" is no shortcut mark). A name wider
// than the box ends in "…" and the whole name becomes the box's tooltip.
void setElidedCaption(QCheckBox *box, const QString &name);

// `fileName` shortened in the middle to fit one line of `line`, so the numbers before it
// on the progress line stay in view. Called for every chunk of a download: the last
// answer is kept.
QString fitFileName(const QLabel *line, const QString &fileName);
