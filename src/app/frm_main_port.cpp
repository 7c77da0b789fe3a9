// Port choice, baud choice, the open and close buttons and the link lamp.
#include "app/frm_main.h"

#include "serial/comm_port.h"
#include "serial/port_names.h"
#include "ui/message_box.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QLineEdit>

#include <utility>

// The tooltips of the port list name the device behind each entry. Naming them looks at every serial
// device of the system, so it is done when the list is opened (or an entry first hovered), never while the
// window starts, and done again at each opening: an adapter plugged in meanwhile is named at the next one.
// An entry whose port could not be opened also tells why, until it opens.
class PortTips final : public QObject {
public:
    explicit PortTips(QComboBox *list) : QObject(list), list_(list)
    {
        QAbstractItemView *view = list->view();
        view->viewport()->installEventFilter(this);
        if (QWidget *popup = view->parentWidget())
            popup->installEventFilter(this);
        list->installEventFilter(this);
    }

    void opened(int index)
    {
        if (failures_.remove(index) > 0 && !tips_.isEmpty())
            show(index);
    }

    void failed(int index, const QString &reason)
    {
        failures_.insert(index, reason);
        if (!tips_.isEmpty())
            show(index);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // One look at the system per opening of the list (about 10 ms here); a hover only fills tips never made.
        const auto type = event->type();
        if ((type == QEvent::Show && watched == list_->view()->parentWidget()) ||
            (type == QEvent::ToolTip && tips_.isEmpty()))
            refresh();
        return QObject::eventFilter(watched, event);
    }

private:
    void refresh()
    {
        tips_ = portToolTips(list_->count());
        for (int index = 0; index < list_->count(); ++index)
            show(index);
    }

    void show(int index)
    {
        QString tip = tips_.value(index);
        if (const auto failure = failures_.constFind(index); failure != failures_.cend())
            tip += QStringLiteral("\nnot opened: ") + *failure;
        if (list_->itemData(index, Qt::ToolTipRole).toString() != tip)
            list_->setItemData(index, tip, Qt::ToolTipRole);
    }

    QComboBox *list_;
    QStringList tips_;
    QHash<int, QString> failures_;
};

void frmMain::setUpPortLists()
{
    portTips = new PortTips(ui.Combo1);
    // An editable list selects and activates the entry matching its typed text when editing ends
    // (Return, or the focus leaving). Typing is not choosing: only the list itself may run the choice.
    for (QComboBox *list : {ui.Combo1, ui.Combo2}) {
        if (list->lineEdit())
            QObject::disconnect(list->lineEdit(), &QLineEdit::editingFinished, list, nullptr);
    }
}

// Failures are passed over without a message: a missing COM1 at start-up must stay silent.
void frmMain::Combo1_Click()
{
    if (portOpenOrOpening())
        closePort(true);
    const int index = ui.Combo1->currentIndex();
    if (index < 0) {
        showMessage(modbus::Refusal::NoPortChosen);
        return;
    }
    MSComm1.setCommPort(static_cast<std::int16_t>(index + 1));
    st.CommNum = MSComm1.commPort();
    noteGatewayRate();
    MSComm1.setSettings(settingsText());
    if (portOpenOrOpening())
        return;
    // The failure stays silent; the entry's tooltip keeps its reason for whoever looks.
    if (!openPort(Opener::PortChoice))
        portTips->failed(st.CommNum - 1, describeOpenFailure(MSComm1.openFailure()));
    else if (!pendingOpening)
        portTips->opened(st.CommNum - 1);
    OpenOnComm();
    st.PollEnabled = kTrue;
}

// Through an Ethernet gateway the baud list reaches no line: the gateway's serial side runs at its own rate.
void frmMain::noteGatewayRate()
{
    const QString gateway = gatewayNameForPort(st.CommNum);
    const QString note = gateway.isEmpty() ? QString()
                                           : QStringLiteral("COM%1 is the gateway %2: the baud rate chosen here does "
                                                            "nothing to the line, whose rate is set in the gateway")
                                                 .arg(st.CommNum)
                                                 .arg(gateway);
    if (ui.Combo2->toolTip() != note)
        ui.Combo2->setToolTip(note);
}

void frmMain::Combo2_Click()
{
    bool ok = false;
    const int rate = ui.Combo2->currentText().toInt(&ok);
    if (!ok)
        return;
    st.CommRate = rate;
    if (!portOpenOrOpening()) {
        MSComm1.setSettings(settingsText());
        return;
    }
    closePort(true);
    MSComm1.setSettings(settingsText());
    // Another program may have taken the port in between: report it as the open button does.
    if (!openPort(Opener::BaudChoice))
        reportOpenFailure();
}

bool frmMain::deferUntilOpen(std::function<void()> command)
{
    if (!MSComm1.portOpening())
        return false;
    commandAfterOpening = std::move(command);
    return true;
}

void frmMain::cmdCom_Click()
{
    // A second press while the port is still opening starts the opening again, as one while it is open does.
    if (portOpenOrOpening()) {
        bringToFront(ui.imgConnected);
        closePort(false);
    } else {
        MSComm1.setSettings(settingsText());
        bringToFront(ui.imgConnected);
    }
    if (!openPort(Opener::OpenButton))
        reportOpenFailure();
}

void frmMain::reportOpenFailure()
{
    bringToFront(ui.imgNotConnected);
    showMessage(modbus::Refusal::PortOpenFailed, describeOpenFailure(MSComm1.openFailure()));
}

void frmMain::Command1_Click()
{
    bringToFront(ui.imgNotConnected);
    if (portOpenOrOpening())
        closePort(false);
}

bool frmMain::portOpenOrOpening() const
{
    return MSComm1.portOpen() || MSComm1.portOpening();
}

bool frmMain::openPort(Opener opener)
{
    if (!MSComm1.setPortOpen(true))
        return false;
    if (MSComm1.portOpening()) {
        pendingOpening = opener;
        lampBeforeOpening = lampShown;
        const QString note = QStringLiteral("\nopening COM%1: %2").arg(QString::number(st.CommNum), MSComm1.lineName());
        // A lamp's tooltip is its accessible name, the line's state below it while it opens.
        for (QLabel *lamp : {ui.imgConnected, ui.ImgYellow, ui.imgNotConnected})
            lamp->setToolTip(ui.ImgYellow->accessibleName() + note);
        bringToFront(ui.ImgYellow);
    }
    return true;
}

void frmMain::closePort(bool restoreLamp)
{
    MSComm1.setPortOpen(false);
    if (pendingOpening && restoreLamp)
        bringToFront(lampBeforeOpening);
    endOpening();
}

void frmMain::endOpening()
{
    commandAfterOpening = nullptr;
    if (!pendingOpening)
        return;
    pendingOpening.reset();
    for (QLabel *lamp : {ui.imgConnected, ui.ImgYellow, ui.imgNotConnected})
        lamp->setToolTip(ui.ImgYellow->accessibleName());
}

// The rest of the steps of the handler that began the opening: as they would have run had it opened, or
// failed, at once.
void frmMain::MSComm1_OpenFinished(bool opened)
{
    if (!pendingOpening)
        return;
    const Opener opener = *pendingOpening;
    const std::function<void()> waiting = std::exchange(commandAfterOpening, nullptr);
    endOpening();
    if (opened) {
        if (opener == Opener::PortChoice)
            portTips->opened(st.CommNum - 1);
        bringToFront(opener == Opener::OpenButton ? ui.imgConnected : lampBeforeOpening);
    } else if (opener == Opener::PortChoice) {
        portTips->failed(st.CommNum - 1, describeOpenFailure(MSComm1.openFailure()));
        bringToFront(lampBeforeOpening);
    } else {
        // A reopening for another rate that fails ends the poll as a port lost under it does, with the open
        // failure told once rather than the closed port again at every tick.
        if (opener == Opener::BaudChoice)
            st.PollEnabled = kFalse;
        reportOpenFailure();
    }
    // After a failure that was told, a command pressed meanwhile is dropped; after the port choice's silent
    // one it runs and finds the closed port, as it would have had the opening failed at once.
    if (waiting && (opened || opener == Opener::PortChoice))
        waiting();
}

void frmMain::OpenOnComm()
{
    MSComm1.setRThreshold(1);
    MSComm1.setInputMode(1);
}

void frmMain::CloseOnComm()
{
    MSComm1.setRThreshold(0);
    MSComm1.setInputMode(1);
}
