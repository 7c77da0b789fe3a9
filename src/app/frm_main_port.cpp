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
    if (MSComm1.portOpen())
        MSComm1.setPortOpen(false);
    const int index = ui.Combo1->currentIndex();
    if (index < 0) {
        showMessage(modbus::Refusal::NoPortChosen);
        return;
    }
    MSComm1.setCommPort(static_cast<std::int16_t>(index + 1));
    st.CommNum = MSComm1.commPort();
    noteGatewayRate();
    MSComm1.setSettings(settingsText());
    if (MSComm1.portOpen())
        return;
    // The failure stays silent; the entry's tooltip keeps its reason for whoever looks.
    if (MSComm1.setPortOpen(true))
        portTips->opened(st.CommNum - 1);
    else
        portTips->failed(st.CommNum - 1, describeOpenFailure(MSComm1.openFailure()));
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
    if (!MSComm1.portOpen()) {
        MSComm1.setSettings(settingsText());
        return;
    }
    MSComm1.setPortOpen(false);
    MSComm1.setSettings(settingsText());
    // Another program may have taken the port in between: report it as the open button does.
    if (!MSComm1.setPortOpen(true))
        reportOpenFailure();
}

void frmMain::cmdCom_Click()
{
    if (MSComm1.portOpen()) {
        bringToFront(ui.imgConnected);
        MSComm1.setPortOpen(false);
    } else {
        MSComm1.setSettings(settingsText());
        bringToFront(ui.imgConnected);
    }
    if (!MSComm1.setPortOpen(true))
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
    if (MSComm1.portOpen())
        MSComm1.setPortOpen(false);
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
