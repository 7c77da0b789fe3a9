#pragma once

// Frame helpers of every test: bytes written as hex, the CRC appended, bytes shown as hex. The one place for
// them under tests/; they use Qt Core and the core's CRC only, so core tests can link them.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <span>

// Bytes from hex text, spaces allowed: "01 03 00 00" or "01030000".
QByteArray bytesFromHex(const char *text);
QByteArray bytesFromHex(const QString &text);

// The frame with its CRC-16 appended, low-order byte first as on the line.
QByteArray withCrc(QByteArray frame);
QByteArray withCrc(const char *hexText);

// A whole function-3 reply of station 1 holding these register values, CRC included.
QByteArray registersReply(const QList<int> &values);

// Upper-case hex, one space between bytes: "01 03 00 00".
QString hexOf(const QByteArray &bytes);

// The bytes as the core takes them, and the core's bytes back.
std::span<const std::uint8_t> byteSpan(const QByteArray &bytes);
QByteArray toByteArray(std::span<const std::uint8_t> bytes);

// `size` bytes of a pattern that repeats only after 64 KiB and takes every byte value, for floods and
// replies in pieces whose order must survive.
QByteArray bytePattern(qsizetype size);
