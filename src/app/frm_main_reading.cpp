// Reading the board: the read request, the poll loop, the reply dispatch and the register decoding.
#include "app/frm_main.h"

#include "app/control_text.h"

#include "modbus/board_map.h"
#include "modbus/hex_text.h"
#include "modbus/number_text.h"
#include "reading/poll_period.h"
#include "reading/read_request.h"
#include "reading/reply_dispatch.h"
#include "serial/comm_port.h"
#include "ui/hex_box.h"
#include "ui/message_box.h"
#include "ui/poll_timer.h"

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>

#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace {

// The request count wraps to 0 once it passes this.
constexpr long long kHighestRequestCount = 65535;

// The counts are captions the window writes itself; a caption that is no number counts as 0.
long long countOf(const QLabel *label)
{
    const auto value = modbus::parseNumber(label->text().toStdString());
    return value ? static_cast<long long>(modbus::roundDown(*value)) : 0;
}

// Polling brings the same value again and again. Setting it anew would still move the caret to the end, drop
// a selection and the edit history, and repaint the box; when there is none of that to undo, the box already
// looks as setText would leave it, and is left alone. The decoder's text is compared as it comes, without
// making a string of it first: a value's text is plain digits, and any other text is simply set.
void setTextUnlessShown(QLineEdit *box, const std::string &text)
{
    const QLatin1StringView asDecoded(text.data(), static_cast<qsizetype>(text.size()));
    if (box->text() == asDecoded && !box->hasFocus() && !box->hasSelectedText() && !box->isUndoAvailable() &&
        !box->isRedoAvailable() && !box->isModified() && box->cursorPosition() == asDecoded.size())
        return;
    box->setText(QString::fromStdString(text));
}

void setTextColour(QLineEdit *box, const QColor &colour)
{
    // Every reply sets the colour again; a palette change repolishes and repaints the box.
    if (box->palette().color(QPalette::Text) == colour)
        return;
    QPalette palette = box->palette();
    palette.setColor(QPalette::Text, colour);
    box->setPalette(palette);
}

} // namespace

void frmMain::comDoOnce_Click()
{
    st.SendText = QString();

    const auto checked = reading::checkReadInputs(textOf(ui.txtStationID), textOf(ui.txtFunID), textOf(ui.txtStartID),
                                                  textOf(ui.txtDataLength));
    if (const auto *refusal = std::get_if<modbus::Refusal>(&checked)) {
        showMessage(*refusal);
        return;
    }
    const auto &request = std::get<modbus::Request>(checked);
    if (deferUntilOpen([this, request] { sendReadRequest(request); }))
        return;
    sendReadRequest(request);
}

void frmMain::sendReadRequest(const modbus::Request &request)
{
    ui.txtState->clear();
    const long long requests = countOf(ui.lblCounter) + 1;
    ui.lblCounter->setText(QString::number(requests));
    // More events counted than reads sent (replies to configuration commands, line events): wait silently
    // until the request count has caught up.
    if (st.RecvCount > requests)
        return;

    if (!MSComm1.portOpen()) {
        showMessage(modbus::Refusal::PortClosed);
        bringToFront(ui.imgNotConnected);
        st.PollEnabled = kFalse;
        return;
    }

    bringToFront(ui.ImgYellow);
    const auto frame = prepareFrame(request);
    st.ReplyLen = request.replyThreshold;
    st.ReplyKind = static_cast<std::int16_t>(request.replyKind);

    // A failed write is passed over: yellow stays in front and no reply will come.
    boardSession.write();

    st.SendText = QString::fromStdString(modbus::sentText(frame));
    // Polling sends the same frame every tick; laying the box out anew for the same text costs a repaint.
    if (ui.txtCommand->toPlainText() != *st.SendText)
        ui.txtCommand->setPlainText(*st.SendText);
}

void frmMain::cmdOneM_Click()
{
    // The counts restart even when the period is refused.
    ui.lblCounter->setText(QStringLiteral("1"));
    ui.lblErrCounter->setText(QStringLiteral("1"));
    st.RecvCount = 1;

    const auto period = reading::checkPollPeriod(textOf(ui.txtTimerSet));
    if (const auto *refusal = std::get_if<modbus::Refusal>(&period)) {
        showMessage(*refusal);
        return;
    }
    st.PollEnabled = kTrue;
    Timer2->setInterval(std::get<int>(period));
    Timer2->setEnabled(true);
}

void frmMain::cmdStopOnce_Click()
{
    Timer2->setEnabled(false);
}

void frmMain::Timer2_Timer()
{
    if (!modbus::parseNumber(textOf(ui.txtDataLength)))
        ui.txtDataLength->setText(QStringLiteral("1"));

    if (countOf(ui.lblCounter) > kHighestRequestCount) {
        ui.lblCounter->setText(QStringLiteral("0"));
        // Both counts restart together, or every read would end at the count test until the request
        // count had climbed back past the receive count.
        st.RecvCount = 0;
        ui.lblErrCounter->setText(QStringLiteral("0"));
    }

    // Ticks that fall due while a box is open (its modal loop delivers them) must not stack further boxes:
    // a closed port is reported once and the loop is then held by PollEnabled.
    if (messages.isOpen())
        return;
    // While the port opens (a gateway's connection for another rate) there is nothing to read from yet; the
    // ticks after the opening read again, or the failed opening has held the loop.
    if (MSComm1.portOpening())
        return;
    if (st.PollEnabled == kTrue)
        comDoOnce_Click();
}

void frmMain::MSComm1_OnComm()
{
    ++st.RecvCount;
    ui.lblErrCounter->setText(QString::number(st.RecvCount));
    if (MSComm1.commEvent() != CommPort::Receive)
        return;

    const session::Take taken = boardSession.take();
    ui.txtState->setPlainText(QString::fromStdString(modbus::receivedText(bytesOf(taken.bytes))));

    applyReply(taken);
    bringToFront(ui.imgConnected);
}

// One box of the value grid per register of the board, and a set button beside every written one.
static_assert(std::tuple_size_v<decltype(MainControls::txtValue)> == board::kValueRows);
static_assert(std::tuple_size_v<decltype(MainControls::cmdSet)> > static_cast<std::size_t>(board::kParameterRows));

void frmMain::applyReply(const session::Take &taken)
{
    // Only the intact answer to the request last sent changes anything (or, for the address change, the standard
    // echo of it that boards of other makes give): the decoders judge that themselves.
    if (!boardSession.pending())
        return;
    const auto effect =
        reading::decodeReply(static_cast<modbus::ReplyKind>(st.ReplyKind), boardSession.pending()->frame,
                             bytesOf(taken.bytes), textOf(ui.txtStartID));
    const QColor valueColour = QColor::fromRgb(reading::kDecodedValueRgb);
    for (std::size_t row = 0; row < effect.values.size(); ++row) {
        if (!effect.values[row])
            continue;
        QLineEdit *box = ui.txtValue[row];
        setTextUnlessShown(box, *effect.values[row]);
        setTextColour(box, valueColour);
    }
    if (effect.station) {
        // The answering board becomes the station of every later command and the present address of the
        // next change.
        ui.txtSetID[0]->setText(QString::number(*effect.station));
        ui.txtStationID->setText(QString::number(*effect.station));
    }
    if (effect.deviceInfo)
        ui.TXTtype->setText(QString::fromStdString(*effect.deviceInfo));
}
