/*
 * Keeps a count of open boxes around each presentation and leaves the display to virtual
 * functions, which the modal class fulfils with QMessageBox.
 */
#include "ui/message_box.h"

#include <QApplication>
#include <QMessageBox>

void MessageBoxes::show(const QString &text, const QString &title, Icon icon)
{
    // A count, not a flag: exec() runs a nested event loop, so a handler can open a second box
    // before this one returns.
    ++m_openCount;
    present(text, title, icon);
    --m_openCount;
}

void MessageBoxes::show(const QString &text, const QString &title, Icon icon, const QString &detail)
{
    // The overload called here does its own counting.
    if (detail.isEmpty()) {
        show(text, title, icon);
        return;
    }
    ++m_openCount;
    presentWithDetail(text, title, icon, detail);
    --m_openCount;
}

void ModalMessageBoxes::present(const QString &text, const QString &title, Icon icon)
{
    presentWithDetail(text, title, icon, {});
}

void ModalMessageBoxes::presentWithDetail(const QString &text, const QString &title, Icon icon, const QString &detail)
{
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                    title.isEmpty() ? QApplication::applicationDisplayName() : title, text, QMessageBox::Ok, m_parent);
    box.setInformativeText(detail);
    box.exec();
}
