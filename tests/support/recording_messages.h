/*
 * Appends the arguments of both overridden hooks to `shown` in call order and returns at once, so
 * the calling code runs on without waiting for a user.
 */
#pragma once

#include "ui/message_box.h"

#include <QList>

// Records every message box instead of showing it.
class RecordingMessages final : public MessageBoxes {
public:
    struct Shown {
        QString text;
        QString title;
        Icon icon;
        QString detail;
    };
    QList<Shown> shown;

    QStringList texts() const
    {
        QStringList result;
        for (const auto &message : shown)
            result << message.text;
        return result;
    }

protected:
    void present(const QString &text, const QString &title, Icon icon) override
    {
        // The detail stays empty for a box shown without one.
        shown.append({text, title, icon, {}});
    }
    void presentWithDetail(const QString &text, const QString &title, Icon icon, const QString &detail) override
    {
        shown.append({text, title, icon, detail});
    }
};
