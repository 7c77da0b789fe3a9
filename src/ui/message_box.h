#pragma once

#include <QString>

class QWidget;

// Every message box of the tool goes through here, so tests can record messages instead of blocking
// on a modal box, and handlers can tell that a box is already open.
class MessageBoxes {
public:
    enum class Icon { None, Warning };

    virtual ~MessageBoxes() = default;

    // Shows the text with an OK button and returns when the user has closed it.
    void show(const QString &text, const QString &title = {}, Icon icon = Icon::None);
    bool isOpen() const { return m_openCount > 0; }

protected:
    virtual void present(const QString &text, const QString &title, Icon icon) = 0;

private:
    int m_openCount = 0;
};

// Real modal boxes over QMessageBox.
class ModalMessageBoxes final : public MessageBoxes {
public:
    explicit ModalMessageBoxes(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget *parent) { m_parent = parent; }

protected:
    void present(const QString &text, const QString &title, Icon icon) override;

private:
    QWidget *m_parent;
};
