#pragma once

#include "modbus/refusal.h"
#include "modbus/request_frame.h"
#include "session/board_session.h"
#include "ui/main_layout.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class CommPort;
class MessageBoxes;
class PollTimer;
class PortTips;
class QComboBox;

// Truth values of the window's 16-bit fields.
constexpr std::int16_t kTrue = -1;
constexpr std::int16_t kFalse = 0;

// What must survive between events; everything else lives in the controls.
struct WindowState {
    std::int16_t CommNum = 0;           // n of the port COMn last chosen
    std::int32_t CommRate = 0;          // baud rate in force
    std::optional<std::int32_t> HiByte; // CRC low-order byte of the frame being built (sent first)
    std::uint8_t LoByte = 0;            // CRC high-order byte (sent second)
    std::int16_t PollEnabled = 0;       // the poll timer may issue reads
    std::optional<QString> SendText;    // hex text of the request being built
    std::int16_t ReplyKind = 0;         // which decoder handles the next reply
    std::int16_t ReplyLen = 0;          // expected reply length, given to the receive threshold
    std::int32_t RecvCount = 0;         // events of the serial component since the last reset
};

// The one window of the tool. Owns its controls and state fields and wires events to the handlers;
// the rules behind each handler live in the subsystem folders.
class frmMain : public QWidget {
    Q_OBJECT

public:
    // Builds the controls and runs the Load steps; the window is not shown yet.
    frmMain(CommPort &comm, MessageBoxes &messages, QWidget *parent = nullptr);
    ~frmMain() override;

    const MainControls &controls() const { return ui; }
    const WindowState &state() const { return st; }
    PollTimer &pollTimer() { return *Timer2; }

    // Public operations of the window object.
    void Crc16(modbus::RequestFrame &cmdstring, std::int16_t j);
    static QString FormatHex(std::uint8_t bb);
    void OpenOnComm();
    void CloseOnComm();

    // Event handlers, public so that tests can raise the events a technician raises.
    void Combo1_Click();
    void Combo2_Click();
    void cmdCom_Click();
    void Command1_Click();
    void comDoOnce_Click();
    void cmdOneM_Click();
    void cmdStopOnce_Click();
    void Timer2_Timer();
    void MSComm1_OnComm();
    // The end of an opening that the port's open, port or baud choice left pending.
    void MSComm1_OpenFinished(bool opened);
    void cmdSet_Click(int index);
    void Command3_Click();
    void cmdReadAdd_Click();
    void cmdChangeID_Click();
    void Command2_Click();

    // Selecting an entry from code counts as the user's choice and runs the list's Click steps at once.
    void selectListIndex(QComboBox *list, int index);

private:
    void Form_Load();
    void wireEvents();
    void setUpPortLists();
    // The red lamp and the open-failure message, with the system's reason below it.
    void reportOpenFailure();
    void noteGatewayRate();
    QString settingsText() const;
    void bringToFront(QLabel *lamp);

    // Opening a gateway's connection ends after the handler that began it has returned. Until then the
    // yellow lamp shows it, its tooltip says which port is opening, and the handler's last steps wait.
    enum class Opener { PortChoice, OpenButton, BaudChoice };
    // Opens the port; false when that failed at once. A pending opening is shown as such.
    bool openPort(Opener opener);
    // Closes the port, or gives up its opening; `restoreLamp`: the lamp in front before the opening is
    // brought back, for the steps that leave the indicator as it was.
    void closePort(bool restoreLamp);
    bool portOpenOrOpening() const;
    void endOpening();
    // A command pressed while the port opens waits for the opening: it is sent once the port is open, and
    // dropped when the opening fails or is given up. A later press takes the place of an earlier one.
    // True when the command must wait.
    bool deferUntilOpen(std::function<void()> command);

    // The read request's steps after its inputs were checked.
    void sendReadRequest(const modbus::Request &request);

    // The first send steps of every request, through the board session (which then holds it as the one
    // whose answer is awaited); the frame's CRC bytes are kept in the window's fields.
    modbus::RequestFrame prepareFrame(const modbus::Request &request);

    // Shared send steps of the four configuration commands.
    void SendConfigRequest(const modbus::Request &request);

    // Shows what the decoder of ReplyKind made of one receive event's bytes, once they are judged the
    // answer to the pending request.
    void applyReply(const session::Take &taken);
    // The refusal's box from the message table; detail, when given, is the box's further text.
    void showMessage(modbus::Refusal refusal, const QString &detail = {});

    CommPort &MSComm1;
    session::BoardSession boardSession;
    MessageBoxes &messages;
    MainControls ui;
    PollTimer *Timer2;
    PortTips *portTips = nullptr;
    std::optional<Opener> pendingOpening;
    QLabel *lampShown = nullptr; // the lamp brought to the front last
    QLabel *lampBeforeOpening = nullptr;
    std::function<void()> commandAfterOpening;
    WindowState st;
};
