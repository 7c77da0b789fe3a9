/*
 * Turns settings text into line settings and lets a caller wait out a pending opening in a nested
 * event loop.
 */
#include "serial/comm_port.h"

#include <QEventLoop>
#include <QRegularExpression>

bool CommPort::parseSettings(const QString &text, LineSettings &settings)
{
    // Seven digits always fit an int, so of the numbers let through only 0 is left to refuse
    // below.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,7}),([NEOMS]),([5-8]),(1|2)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    const int baud = match.captured(1).toInt();
    if (baud <= 0)
        return false;
    settings = {baud, match.captured(2).toUpper().at(0).toLatin1(), match.captured(3).toInt(),
                match.captured(4).toInt()};
    return true;
}

bool CommPort::waitForOpen()
{
    if (portOpening()) {
        // The line ends its own opening (a gateway's connection has a limit of its own), so this returns.
        QEventLoop loop;
        connect(this, &CommPort::openFinished, &loop, &QEventLoop::quit);
        // A quit before exec has no effect, so the state is asked again to avoid waiting for a
        // signal already sent.
        if (portOpening())
            loop.exec();
    }
    return portOpen();
}
