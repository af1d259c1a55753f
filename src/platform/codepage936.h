#pragma once

#include <QByteArray>
#include <QString>

// Settings and plugin lists are text in code page 936 (GBK). They are kept as bytes;
// only what the window shows is decoded.
namespace CodePage936 {
QString decode(const QByteArray &bytes);
QByteArray encode(const QString &text);
} // namespace CodePage936
