#include "app/messages.h"

namespace app {

std::string_view messageText(modbus::Refusal refusal)
{
    using modbus::Refusal;
    switch (refusal) {
    case Refusal::StationFormat:
        return "你输入的设备地址格式有误!";
    case Refusal::FunctionFormat:
        return "你输入的功能码格式有误!";
    case Refusal::DataLengthFormat:
        return "你输入的数据长度格式有误!";
    case Refusal::StartFormat:
        return "你输入的起始地址格式有误!";
    case Refusal::DataLengthRange:
        return "你输入的数据长度格式有误,正确的值应该为1-10!";
    case Refusal::PeriodFormat:
        return "你输入的定时时长格式有误，应该为数字，值范围为100-60000!";
    case Refusal::PeriodRange:
        return "你输入的定时时长格式有误，应该为数字，值范围为50-60000!";
    case Refusal::ValueDigits:
        return "你输入的值有误，请输入0-9的数据，不能含字母！";
    case Refusal::CalibrationRange:
        return "你输入的值有误，正确的值范围为-10到10!";
    case Refusal::BaudValue:
        return "你输入的值有误，正确的值范围为2400,4800,9600,19200或38400!";
    case Refusal::RegisterRange:
        return "你输入的值超出寄存器范围!";
    case Refusal::PresentAddressFormat:
        return "你输入的原设备地址格式有误!";
    case Refusal::TargetAddressFormat:
        return "你输入的目标设备地址格式有误!";
    case Refusal::ZeroAddress:
        return "请指定正确的设备地址，正确值范围为1-250";
    case Refusal::AddressRange:
        return "请指定正确的设备地址，正确值范围为1-250!";
    case Refusal::NoPortChosen:
        return "请选择端口";
    case Refusal::PortClosed:
        return "打开串口出错，请确定串口是否已被占用";
    case Refusal::PortOpenFailed:
        return "串口已打开或被占用！";
    case Refusal::SendFailed:
        return "数据发送失败，请检查串口连接!";
    }
    return {};
}

std::string_view messageTitle(modbus::Refusal refusal)
{
    return refusal == modbus::Refusal::PortOpenFailed ? "出错提示" : std::string_view();
}

bool messageWarns(modbus::Refusal refusal)
{
    return refusal == modbus::Refusal::PortOpenFailed;
}

std::string_view replyCheckText(modbus::ReplyCheck check)
{
    using modbus::ReplyCheck;
    switch (check) {
    case ReplyCheck::Intact:
        return "应答正确";
    case ReplyCheck::Incomplete:
        return "应答不完整";
    case ReplyCheck::BadCrc:
        return "应答CRC校验错误";
    case ReplyCheck::OtherStation:
        return "应答来自其他设备地址";
    case ReplyCheck::OtherFunction:
        return "应答功能码不符";
    case ReplyCheck::Exception:
        return "设备返回异常应答";
    }
    return {};
}

} // namespace app
