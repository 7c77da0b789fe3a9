#pragma once

// Conversions between the controls' Qt texts and the plain C++ core, shared by the window's handlers.

#include <QByteArray>
#include <QLineEdit>
#include <QString>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline std::string textOf(const QLineEdit *box)
{
    return box->text().toStdString();
}

// The core's messages are UTF-8.
inline QString uiText(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::span<const std::uint8_t> bytesOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

template <std::size_t N> QByteArray byteArrayOf(const std::array<std::uint8_t, N> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(N));
}
