/*
 * Turns the virtual board's text log into records and picks frames or notes out of them by kind.
 * Both lookups parse the whole text again on each call and keep no state, so a caller can pass a
 * log that is still growing.
 */
#include "support/board_log.h"

#include <algorithm>

namespace {

// Only upper-case hex counts: "0A" is a byte, "0a" is not.
bool isByte(const QString &word)
{
    if (word.size() != 2)
        return false;
    for (const QChar c : word)
        if (!c.isDigit() && (c < QLatin1Char('A') || c > QLatin1Char('F')))
            return false;
    return true;
}

} // namespace

QString BoardLogLine::hex() const
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QList<BoardLogLine> parseBoardLog(const QString &text)
{
    QList<BoardLogLine> lines;
    for (const QString &raw : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        BoardLogLine line;
        QString body = raw.trimmed();
        // The note is cut off first, at the first " : ", so its text is never taken for bytes.
        if (const auto colon = body.indexOf(QLatin1String(" : ")); colon >= 0) {
            line.note = body.mid(colon + 3).trimmed();
            body = body.left(colon);
        }
        const QStringList words = body.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() < 2)
            continue;
        bool ok = false;
        line.at = words[0].toDouble(&ok);
        if (!ok)
            continue;
        line.what = words[1];
        const QStringList rest = words.mid(2);
        // One word that is not a byte sends the whole rest to `words`. With no words left, both
        // fields stay empty.
        if (std::all_of(rest.begin(), rest.end(), isByte))
            line.bytes = QByteArray::fromHex(rest.join(QString()).toLatin1());
        else
            line.words = rest.join(QLatin1Char(' '));
        lines << line;
    }
    return lines;
}

QStringList loggedFrames(const QString &boardLog, const QString &what)
{
    QStringList frames;
    for (const BoardLogLine &line : parseBoardLog(boardLog))
        if (line.what == what)
            frames << line.hex();
    return frames;
}

QStringList loggedNotes(const QString &boardLog, const QString &what)
{
    QStringList notes;
    for (const BoardLogLine &line : parseBoardLog(boardLog))
        if (line.what == what)
            notes << line.note;
    return notes;
}
