#include "platform/arguments.h"

QStringList Arguments::split(const QString &line)
{
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted && c == u'\\' && i + 1 < line.size() && line.at(i + 1) == u'"') {
            word += u'"';
            ++i;
        } else if (c == u'"') {
            quoted = !quoted;
            inWord = true; // "" is an empty word
        } else if (!quoted && (c == u' ' || c == u'\t')) {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.append(word);
    return words;
}
