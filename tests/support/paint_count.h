#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QWidget>

// Counts the paints of one widget.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// Counts the paints of every widget of one window while it is alive, and notes every layout, resize and move, each
// under the named control it belongs to; an inner part of a control (a box's text area, its scroll bar) counts as
// "control part", the part named by its own name or, without one, its class.
class PaintedControls : public QObject {
public:
    explicit PaintedControls(QWidget *window) : m_window(window)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~PaintedControls() override { QCoreApplication::instance()->removeEventFilter(this); }
    PaintedControls(const PaintedControls &) = delete;
    PaintedControls &operator=(const PaintedControls &) = delete;

    QMap<QString, int> paints;
    // The controls (and parts) that were moved, resized or asked to lay out their children, as "name event".
    QStringList laidOut;

    // "name=count" of every part painted, in order of the names: one list that a comparison prints whole.
    QStringList painted() const
    {
        QStringList list;
        for (auto part = paints.cbegin(); part != paints.cend(); ++part)
            list << QStringLiteral("%1=%2").arg(part.key()).arg(part.value());
        return list;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        const bool layout = type == QEvent::LayoutRequest || type == QEvent::Resize || type == QEvent::Move;
        if ((type != QEvent::Paint && !layout) || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->window() != m_window)
            return false;
        QWidget *control = widget;
        while (control != m_window && (control->objectName().isEmpty() || isPart(control)))
            control = control->parentWidget();
        QString name = control->objectName();
        if (control != widget)
            name += u' ' + (widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                           : widget->objectName());
        if (layout)
            laidOut << name + (type == QEvent::LayoutRequest ? QStringLiteral(" layout")
                               : type == QEvent::Resize      ? QStringLiteral(" resize")
                                                             : QStringLiteral(" move"));
        else
            ++paints[name];
        return false;
    }

private:
    static bool isPart(const QWidget *widget) { return widget->objectName().startsWith(QLatin1String("qt_")); }

    QWidget *m_window;
};
