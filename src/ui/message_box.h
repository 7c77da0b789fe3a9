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
    // The same box with a second, smaller text below the first: the system's reason for a failure.
    void show(const QString &text, const QString &title, Icon icon, const QString &detail);
    bool isOpen() const { return m_openCount > 0; }

protected:
    virtual void present(const QString &text, const QString &title, Icon icon) = 0;
    // A box with a detail; a sink that has no place for it shows the box without.
    virtual void presentWithDetail(const QString &text, const QString &title, Icon icon, const QString &detail)
    {
        static_cast<void>(detail);
        present(text, title, icon);
    }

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
    void presentWithDetail(const QString &text, const QString &title, Icon icon, const QString &detail) override;

private:
    QWidget *m_parent;
};
