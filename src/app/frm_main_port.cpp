// Port choice, baud choice, the open and close buttons and the link lamp.
#include "app/frm_main.h"

#include "serial/comm_port.h"
#include "serial/port_names.h"
#include "ui/message_box.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>

namespace {

const QString kOpenFailedMessage = QStringLiteral("串口已打开或被占用！");
const QString kOpenFailedTitle = QStringLiteral("出错提示");

// Naming every entry's device looks at every serial device of the system: done when the list first opens
// or an entry is first hovered, not while the window starts.
class PortTipFiller final : public QObject {
public:
    explicit PortTipFiller(QComboBox *list) : QObject(list), list_(list)
    {
        QAbstractItemView *view = list->view();
        view->viewport()->installEventFilter(this);
        if (QWidget *popup = view->parentWidget())
            popup->installEventFilter(this);
        list->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto type = event->type();
        const bool popupShown = type == QEvent::Show && watched == list_->view()->parentWidget();
        if (!filled_ && (type == QEvent::ToolTip || popupShown)) {
            filled_ = true;
            const QStringList tips = portToolTips(list_->count());
            for (int index = 0; index < list_->count(); ++index)
                list_->setItemData(index, tips[index], Qt::ToolTipRole);
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QComboBox *list_;
    bool filled_ = false;
};

} // namespace

void frmMain::setUpPortLists()
{
    new PortTipFiller(ui.Combo1);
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
        messages.show(QStringLiteral("请选择端口"));
        return;
    }
    MSComm1.setCommPort(static_cast<std::int16_t>(index + 1));
    st.CommNum = MSComm1.commPort();
    MSComm1.setSettings(settingsText());
    if (MSComm1.portOpen())
        return;
    MSComm1.setPortOpen(true);
    OpenOnComm();
    st.PollEnabled = kTrue;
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
    if (!MSComm1.setPortOpen(true)) {
        bringToFront(ui.imgNotConnected);
        messages.show(kOpenFailedMessage, kOpenFailedTitle, MessageBoxes::Icon::Warning);
    }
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
    if (!MSComm1.setPortOpen(true)) {
        bringToFront(ui.imgNotConnected);
        messages.show(kOpenFailedMessage, kOpenFailedTitle, MessageBoxes::Icon::Warning);
    }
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
