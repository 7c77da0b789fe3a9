/*
 * Builds the main window, wires it to its handlers and puts the form, the port and the state
 * fields into their start-up values. The constructor sets up the port lists, connects the signals
 * and then loads the defaults, running the list handlers directly as it selects entries. The
 * helpers below serve those handlers: they compute or pick up a request's CRC bytes, show refusals
 * and raise the indicator lamp. They share the state in st, so the baud rate must be set there
 * before the port's settings text is made from it.
 */
#include "app/frm_main.h"

#include "app/control_text.h"

#include "modbus/board_map.h"
#include "modbus/crc16.h"
#include "modbus/hex_text.h"
#include "serial/comm_port.h"
#include "texts/texts.h"
#include "texts/translated.h"
#include "ui/message_box.h"
#include "ui/poll_timer.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <span>

namespace {

// Start-up searches this many entries of a list for the one to select.
constexpr int kListSearchLimit = 24;

int findEntry(const QComboBox *list, const QString &text)
{
    // An entry at index 24 or later is not found even if it is in the list; of duplicates the
    // first one wins.
    for (int index = 0; index < kListSearchLimit && index < list->count(); ++index) {
        if (list->itemText(index) == text)
            return index;
    }
    return -1;
}

} // namespace

// Members are initialised in the header's order, so ui must stay declared before lampShown, which
// reads a label from it.
frmMain::frmMain(CommPort &comm, MessageBoxes &messageBoxes, QWidget *parent)
    : QWidget(parent), MSComm1(comm), boardSession(comm), messages(messageBoxes), ui(buildMainLayout(this)),
      Timer2(new PollTimer(this)), lampShown(ui.imgNotConnected)
{
    setObjectName(QStringLiteral("frmMain"));
    setUpPortLists();
    wireEvents();
    Form_Load();
}

frmMain::~frmMain() = default;

void frmMain::wireEvents()
{
    // activated fires for the user's choice only, not for setCurrentIndex, so code that selects an
    // entry has to call the handler itself.
    connect(ui.Combo1, &QComboBox::activated, this, &frmMain::Combo1_Click);
    connect(ui.Combo2, &QComboBox::activated, this, &frmMain::Combo2_Click);
    connect(ui.cmdCom, &QPushButton::clicked, this, &frmMain::cmdCom_Click);
    connect(ui.Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
    connect(ui.comDoOnce, &QPushButton::clicked, this, &frmMain::comDoOnce_Click);
    connect(ui.cmdOneM, &QPushButton::clicked, this, &frmMain::cmdOneM_Click);
    connect(ui.cmdStopOnce, &QPushButton::clicked, this, &frmMain::cmdStopOnce_Click);
    connect(Timer2, &PollTimer::Timer, this, &frmMain::Timer2_Timer);
    connect(&MSComm1, &CommPort::OnComm, this, &frmMain::MSComm1_OnComm);
    connect(&MSComm1, &CommPort::openFinished, this, &frmMain::MSComm1_OpenFinished);
    // The index is captured by value, so each button keeps its own position after the loop has
    // moved on.
    for (int index = 0; index < static_cast<int>(ui.cmdSet.size()); ++index)
        connect(ui.cmdSet[index], &QPushButton::clicked, this, [this, index] { cmdSet_Click(index); });
    connect(ui.Command3, &QPushButton::clicked, this, &frmMain::Command3_Click);
    connect(ui.cmdReadAdd, &QPushButton::clicked, this, &frmMain::cmdReadAdd_Click);
    connect(ui.cmdChangeID, &QPushButton::clicked, this, &frmMain::cmdChangeID_Click);
    connect(ui.Command2, &QPushButton::clicked, this, &frmMain::Command2_Click);
}

void frmMain::Form_Load()
{
    ui.txtStationID->setText(QStringLiteral("1"));
    ui.Combo2->clear();
    for (const char *rate : {"2400", "4800", "9600", "19200", "38400"})
        ui.Combo2->addItem(QString::fromLatin1(rate));
    st.CommNum = 1;
    ui.txtDataLength->setText(QStringLiteral("10"));
    ui.txtStationID->setText(QStringLiteral("1"));
    st.CommRate = 9600;
    // "9600" is found at index 2, and selecting it runs Combo2_Click before the port setters
    // below.
    if (const int baud = findEntry(ui.Combo2, QStringLiteral("9600")); baud >= 0)
        selectListIndex(ui.Combo2, baud);

    MSComm1.setCommPort(1);
    MSComm1.setInputMode(1);
    MSComm1.setInputLen(0);
    MSComm1.setInBufferCount(0);
    MSComm1.setOutBufferCount(0);
    MSComm1.setSThreshold(0);
    MSComm1.setRThreshold(1);
    MSComm1.setInputMode(1);
    MSComm1.setSettings(settingsText());

    // Without a COM1 entry among those searched, nothing is selected and Combo1_Click does not
    // run, while CommNum stays 1.
    if (const int port = findEntry(ui.Combo1, QStringLiteral("COM%1").arg(st.CommNum)); port >= 0)
        selectListIndex(ui.Combo1, port);
    ui.lblCounter->setText(QStringLiteral("1"));
    ui.lblErrCounter->setText(QStringLiteral("1"));
    st.RecvCount = 1;
    st.PollEnabled = kTrue;
}

void frmMain::selectListIndex(QComboBox *list, int index)
{
    list->setCurrentIndex(index);
    if (list == ui.Combo1)
        Combo1_Click();
    else if (list == ui.Combo2)
        Combo2_Click();
}

void frmMain::Crc16(modbus::RequestFrame &cmdstring, std::int16_t j)
{
    // j is the index of the last byte covered, so j = 5 takes six bytes. A negative j covers none,
    // and one past the end stops at the frame's size.
    const auto covered = static_cast<std::size_t>(std::clamp<int>(j + 1, 0, static_cast<int>(cmdstring.size())));
    const auto crc = modbus::crc16(std::span(cmdstring).first(covered));
    st.HiByte = modbus::crcFirstByte(crc);
    st.LoByte = modbus::crcSecondByte(crc);
}

modbus::RequestFrame frmMain::prepareFrame(const modbus::Request &request)
{
    const auto &frame = boardSession.prepare(request).frame;
    st.HiByte = frame[board::kRequestCrcLowAt];
    st.LoByte = frame[board::kRequestCrcHighAt];
    return frame;
}

void frmMain::showMessage(modbus::Refusal refusal, const QString &detail)
{
    const texts::Message message = texts::message(refusal);
    messages.show(texts::translated(message.text), texts::translated(message.title),
                  message.warns ? MessageBoxes::Icon::Warning : MessageBoxes::Icon::None, detail);
}

QString frmMain::FormatHex(std::uint8_t bb)
{
    return QString::fromStdString(modbus::formatHex(bb));
}

QString frmMain::settingsText() const
{
    // A rate of 9600 gives "9600,N,8,1".
    return QStringLiteral("%1,N,8,1").arg(st.CommRate);
}

void frmMain::bringToFront(QLabel *lamp)
{
    lampShown = lamp;
    // raise only changes the stacking order, so the other lamps are not hidden.
    lamp->raise();
}
