#pragma once

// The project's own texts (manual pages, README, completion) for the tests that hold them to the code's tables.

#include <QFile>
#include <QString>

inline QString sourceFile(const char *path)
{
    QFile file(QStringLiteral(HT4730_SOURCE_DIR "/") + QLatin1String(path));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", path);
    return QString::fromUtf8(file.readAll());
}

// The text between the first match of `from` and the next match of `to` after it (`from` included); empty
// when `from` is not there.
inline QString between(const QString &text, const QString &from, const QString &to)
{
    const qsizetype start = text.indexOf(from);
    if (start < 0)
        return {};
    const qsizetype end = text.indexOf(to, start + from.size());
    return text.mid(start, end < 0 ? -1 : end - start);
}
