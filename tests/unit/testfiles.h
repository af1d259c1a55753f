#pragma once

// Small file helpers shared by the tests that write real files.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The file's bytes, or a text no test writes when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("<unreadable>");
}

// Everything in `folder`, hidden entries too, with what its working folder (".orvelle")
// holds named as ".orvelle/<name>": an empty working folder is nothing left behind.
inline QStringList entriesIn(const QString &folder)
{
    const QDir::Filters all = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    QStringList entries;
    for (const QString &name : QDir(folder).entryList(all, QDir::Name)) {
        if (name != QLatin1String(".orvelle")) {
            entries.append(name);
            continue;
        }
        for (const QString &inside : QDir(folder + u'/' + name).entryList(all, QDir::Name))
            entries.append(name + u'/' + inside);
    }
    return entries;
}
