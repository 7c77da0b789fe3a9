/*
 * Turns a refusal or the outcome of a reply check into its wording, a Chinese and an English text
 * side by side. message() wraps the pair with a box title and an icon flag, mostly through
 * plain(), while replyVerdict() gives the bare pair. Nothing here is looked up or translated:
 * translated() later takes the Chinese as the key into the installed catalogue. Both functions
 * keep no state, and their views point at string literals, which live as long as the program, so a
 * result may be copied and kept.
 */
#include "texts/texts.h"

#include <QtGlobal>

// QT_TRANSLATE_NOOP marks each Chinese text as a source text for lupdate and is the text itself.

namespace texts {

namespace {

Message plain(Text text)
{
    // The empty title holds a view with no characters, for which translated() gives an empty
    // QString without asking the catalogue.
    return {text, {}, false};
}

} // namespace

Message message(modbus::Refusal refusal)
{
    using modbus::Refusal;
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // a refusal added without a row.
    switch (refusal) {
    case Refusal::StationFormat:
        // The context given to the macro must stay equal to kContext, under which translated()
        // looks the text up. Editing the Chinese changes the key, and until the catalogue follows,
        // the window shows the Chinese itself.
        return plain(
            {QT_TRANSLATE_NOOP("texts", "你输入的设备地址格式有误!"), "the station must be a number from 0 to 255"});
    case Refusal::FunctionFormat:
        return plain({QT_TRANSLATE_NOOP("texts", "你输入的功能码格式有误!"),
                      "the function code must be a number from 0 to 255"});
    case Refusal::DataLengthFormat:
        return plain({QT_TRANSLATE_NOOP("texts", "你输入的数据长度格式有误!"), "the register count must be a number"});
    case Refusal::StartFormat:
        return plain({QT_TRANSLATE_NOOP("texts", "你输入的起始地址格式有误!"),
                      "the start register must be a number from 0 to 255"});
    case Refusal::DataLengthRange:
        return plain({QT_TRANSLATE_NOOP("texts", "你输入的数据长度格式有误,正确的值应该为1-10!"),
                      "the register count must lie from 1 to 10"});
    case Refusal::PeriodFormat:
        return plain({QT_TRANSLATE_NOOP("texts", "你输入的定时时长格式有误，应该为数字，值范围为100-60000!"),
                      "the period must be a number of milliseconds from 50 to 60000"});
    case Refusal::PeriodRange:
        return plain({QT_TRANSLATE_NOOP("texts", "你输入的定时时长格式有误，应该为数字，值范围为50-60000!"),
                      "the period must lie from 50 to 60000 ms"});
    case Refusal::ValueDigits:
        return plain({QT_TRANSLATE_NOOP("texts", "你输入的值有误，请输入0-9的数据，不能含字母！"),
                      "the value must be a number"});
    case Refusal::CalibrationRange:
        return plain({QT_TRANSLATE_NOOP("texts", "你输入的值有误，正确的值范围为-10到10!"),
                      "a calibration must lie from -10 to 10"});
    // The rates are spelled out in each language, not built from a list, so a change to the
    // accepted rates has to be made in both texts and in the translation.
    case Refusal::BaudValue:
        return plain({QT_TRANSLATE_NOOP("texts", "你输入的值有误，正确的值范围为2400,4800,9600,19200或38400!"),
                      "the baud rate must be 2400, 4800, 9600, 19200 or 38400"});
    case Refusal::RegisterRange:
        return plain({QT_TRANSLATE_NOOP("texts", "你输入的值超出寄存器范围!"),
                      "the value does not fit the board's 16-bit register"});
    case Refusal::PresentAddressFormat:
        return plain(
            {QT_TRANSLATE_NOOP("texts", "你输入的原设备地址格式有误!"), "the present address must be a number"});
    case Refusal::TargetAddressFormat:
        return plain({QT_TRANSLATE_NOOP("texts", "你输入的目标设备地址格式有误!"), "the new address must be a number"});
    // The Chinese differs from the AddressRange row only by the missing final exclamation mark.
    // That makes them two keys, each needing its own catalogue entry, though their English is the
    // same.
    case Refusal::ZeroAddress:
        return plain({QT_TRANSLATE_NOOP("texts", "请指定正确的设备地址，正确值范围为1-250"),
                      "an address must lie from 1 to 250"});
    case Refusal::AddressRange:
        return plain({QT_TRANSLATE_NOOP("texts", "请指定正确的设备地址，正确值范围为1-250!"),
                      "an address must lie from 1 to 250"});
    case Refusal::NoPortChosen:
        return plain({QT_TRANSLATE_NOOP("texts", "请选择端口"), "choose a port"});
    case Refusal::PortClosed:
        return plain({QT_TRANSLATE_NOOP("texts", "打开串口出错，请确定串口是否已被占用"),
                      "the serial port is not open: check whether another program holds it"});
    case Refusal::PortOpenFailed:
        // Built without plain(), as this row alone carries a title and sets the warning flag.
        return {{QT_TRANSLATE_NOOP("texts", "串口已打开或被占用！"), "the serial port is open already or in use"},
                {QT_TRANSLATE_NOOP("texts", "出错提示"), "Error"},
                true};
    case Refusal::SendFailed:
        return plain({QT_TRANSLATE_NOOP("texts", "数据发送失败，请检查串口连接!"),
                      "sending failed: check the serial connection"});
    }
    // Reached only by a value that matches no case; the caller then gets empty texts and no
    // warning icon.
    return {};
}

Text replyVerdict(modbus::ReplyCheck check)
{
    using modbus::ReplyCheck;
    switch (check) {
    case ReplyCheck::Intact:
        return {QT_TRANSLATE_NOOP("texts", "应答正确"), "the answer is intact"};
    case ReplyCheck::Incomplete:
        return {QT_TRANSLATE_NOOP("texts", "应答不完整"), "the answer is incomplete"};
    case ReplyCheck::BadCrc:
        return {QT_TRANSLATE_NOOP("texts", "应答CRC校验错误"), "the answer's CRC is wrong"};
    case ReplyCheck::OtherStation:
        return {QT_TRANSLATE_NOOP("texts", "应答来自其他设备地址"), "the answer comes from another station"};
    case ReplyCheck::OtherFunction:
        return {QT_TRANSLATE_NOOP("texts", "应答功能码不符"), "the answer is of another function"};
    case ReplyCheck::Exception:
        return {QT_TRANSLATE_NOOP("texts", "设备返回异常应答"), "the board answered with an exception"};
    case ReplyCheck::OtherRequest:
        return {QT_TRANSLATE_NOOP("texts", "应答与所发请求不符"), "the answer is not the answer to this request"};
    case ReplyCheck::Echo:
        return {QT_TRANSLATE_NOOP("texts", "收到的是所发请求的回显"),
                "the answer begins with the request's own bytes; the adapter echoes each request"};
    }
    // As in message(), a value outside the cases yields a pair of empty views.
    return {};
}

} // namespace texts
