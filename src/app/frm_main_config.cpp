// Configuring the board: parameter writes and defaults, the station address, the device information,
// and the send steps these four commands share.
#include "app/frm_main.h"

#include "app/control_text.h"

#include "config/device_address.h"
#include "config/parameter_write.h"
#include "modbus/board_map.h"
#include "modbus/hex_text.h"
#include "serial/comm_port.h"
#include "ui/hex_box.h"
#include "ui/message_box.h"

#include <QLabel>
#include <QLineEdit>

#include <span>
#include <string>
#include <variant>

void frmMain::cmdSet_Click(int index)
{
    // cmdSet(7) is hidden and has no value box.
    if (index < 0 || index >= board::kParameterRows)
        return;
    const auto value = config::registerValueForRow(index, textOf(ui.txtValue[index + board::kFirstParameterGridRow]));
    if (const auto *refusal = std::get_if<modbus::Refusal>(&value)) {
        showMessage(*refusal);
        return;
    }
    const auto station = config::stationFromText(textOf(ui.txtStationID));
    if (const auto *refusal = std::get_if<modbus::Refusal>(&station)) {
        showMessage(*refusal);
        return;
    }
    SendConfigRequest(
        modbus::parameterWriteRequest(std::get<std::uint8_t>(station), index, std::get<std::uint16_t>(value)));
}

void frmMain::Command3_Click()
{
    for (int row = 0; row < board::kParameterRows; ++row)
        ui.txtValue[row + board::kFirstParameterGridRow]->setText(QString::fromUtf8(
            config::kParameterDefaults[row].data(), static_cast<qsizetype>(config::kParameterDefaults[row].size())));
}

void frmMain::cmdReadAdd_Click()
{
    SendConfigRequest(modbus::addressReadRequest());
}

void frmMain::cmdChangeID_Click()
{
    const auto checked = config::checkAddressChange(textOf(ui.txtSetID[0]), textOf(ui.txtSetID[1]));
    if (const auto *refusal = std::get_if<modbus::Refusal>(&checked)) {
        showMessage(*refusal);
        return;
    }
    const auto &change = std::get<config::AddressChange>(checked);
    const auto request = modbus::addressChangeRequest(change.present, change.target);
    st.ReplyLen = request.replyThreshold;
    SendConfigRequest(request);
}

void frmMain::Command2_Click()
{
    const auto station = config::stationFromText(textOf(ui.txtStationID));
    if (const auto *refusal = std::get_if<modbus::Refusal>(&station)) {
        showMessage(*refusal);
        return;
    }
    SendConfigRequest(modbus::deviceInfoRequest(std::get<std::uint8_t>(station)));
}

void frmMain::SendConfigRequest(const modbus::Request &request)
{
    if (deferUntilOpen([this, request] { SendConfigRequest(request); }))
        return;
    // A device that vanishes is noticed by the first operation that touches it, which may be one of the
    // settings below rather than the write itself.
    const bool openAtStart = MSComm1.portOpen();

    st.ReplyKind = static_cast<std::int16_t>(request.replyKind);
    st.SendText = QString();
    ui.txtState->clear();

    // Made whether or not the port is open; the receive threshold is armed with them.
    const auto frame = prepareFrame(request);
    st.SendText = QString::fromStdString(modbus::sentText(frame));
    ui.txtCommand->setPlainText(*st.SendText);

    if (!MSComm1.portOpen()) {
        bringToFront(ui.imgNotConnected);
        if (openAtStart)
            showMessage(modbus::Refusal::SendFailed);
        return;
    }
    bringToFront(ui.imgConnected);
    // The technician must learn that a frame meant for an open port never went out.
    if (!boardSession.write()) {
        bringToFront(ui.imgNotConnected);
        showMessage(modbus::Refusal::SendFailed);
    }
}
