/*
 * Converts between hex text, byte arrays and spans, and builds frames from them; the text
 * overloads end in the byte ones, and registersReply closes its frame through withCrc.
 */
#include "support/frames.h"

#include "modbus/crc16.h"

QByteArray bytesFromHex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', QByteArray()));
}

QByteArray bytesFromHex(const QString &text)
{
    return bytesFromHex(text.toLatin1().constData());
}

QByteArray withCrc(QByteArray frame)
{
    const auto crc = modbus::crc16(byteSpan(frame));
    frame.append(static_cast<char>(modbus::crcFirstByte(crc)));
    frame.append(static_cast<char>(modbus::crcSecondByte(crc)));
    return frame;
}

QByteArray withCrc(const char *hexText)
{
    return withCrc(bytesFromHex(hexText));
}

QByteArray registersReply(const QList<int> &values)
{
    QByteArray frame = bytesFromHex("01 03");
    // Two bytes per register: three values give 6.
    frame.append(static_cast<char>(2 * values.size()));
    for (const int value : values) {
        // High byte first: 300 is 0x012C and goes out as 01 2C.
        frame.append(static_cast<char>(value >> 8));
        frame.append(static_cast<char>(value & 0xFF));
    }
    return withCrc(frame);
}

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

std::span<const std::uint8_t> byteSpan(const QByteArray &bytes)
{
    // The span only borrows, so the array must outlive it unchanged.
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

QByteArray toByteArray(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

QByteArray bytePattern(qsizetype size)
{
    QByteArray bytes(size, '\0');
    // As 7 is odd, 256 steps meet each byte value once; i / 256 shifts the next block by one, so
    // index 0 gives 0 and index 256 gives 1.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}
