#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// One line of the virtual board's log (ht4730-sim --log): "<seconds> <what> <byte> <byte> ... : <note>".
struct BoardLogLine {
    double at = 0;    // the board's monotonic clock, seconds
    QString what;     // rx, tx, hold, drop, echo, plug, connect, ...
    QByteArray bytes; // the frame; empty for lines that carry none
    QString note;     // everything after " : "; empty when there is none
    QString words;    // what stands between `what` and the note when it is not bytes (a plug's path, say)

    // The frame as the log prints it, "01 03 00 00 00 0A C5 CD".
    QString hex() const;
    // Whether the note's comma-separated parts name this one ("late", "corrupt", ...).
    bool noted(const QString &part) const { return note.split(QLatin1Char(',')).contains(part); }
};

// Every line of the log, in order; lines that are not the board's (no clock reading first) are left out.
QList<BoardLogLine> parseBoardLog(const QString &text);

// The frames the virtual board logged as `what` (rx, tx, drop, hold), as hex texts ("01 03 00 00 00 0A C5 CD").
QStringList loggedFrames(const QString &boardLog, const QString &what);
// The notes of the lines of that kind, in order ("ok", "wrong-rate=9600", ...).
QStringList loggedNotes(const QString &boardLog, const QString &what);
