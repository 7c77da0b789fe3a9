/*
 * Turns a reply verdict into a short text by switching on its check; the exception case adds its
 * code, so code 2 reads "exception 2".
 */
#pragma once

// The judgement's verdicts by short names, for tables of cases and failure messages.

#include "modbus/reply_check.h"

#include <QString>

inline QString verdictName(const modbus::ReplyVerdict &verdict)
{
    switch (verdict.check) {
    case modbus::ReplyCheck::Intact:
        return QStringLiteral("intact");
    case modbus::ReplyCheck::Incomplete:
        return QStringLiteral("incomplete");
    case modbus::ReplyCheck::BadCrc:
        return QStringLiteral("bad CRC");
    case modbus::ReplyCheck::OtherStation:
        return QStringLiteral("other station");
    case modbus::ReplyCheck::OtherFunction:
        return QStringLiteral("other function");
    case modbus::ReplyCheck::Exception:
        return QStringLiteral("exception %1").arg(verdict.exceptionCode);
    case modbus::ReplyCheck::OtherRequest:
        return QStringLiteral("other request");
    case modbus::ReplyCheck::Echo:
        return QStringLiteral("echo");
    }
    // Reached by a value outside the listed cases. Leaving out a default label lets the compiler
    // warn when a new enumerator has no name here.
    return QStringLiteral("?");
}
