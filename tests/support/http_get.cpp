/*
 * Sends one GET and blocks, gathering the answer until it is complete, the connection has ended or
 * the time is up.
 */
#include "support/http_get.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTcpSocket>

QByteArray httpGet(int port, const QByteArray &path, int waitMs)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!socket.waitForConnected(waitMs))
        return {};
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // Whole at its Content-Length: the server may keep the connection open.
    QByteArray answer;
    // Counted from after the connect, which has its own waitMs, so a call can last about twice
    // that.
    const QDeadlineTimer deadline(waitMs);
    static const QRegularExpression length(QStringLiteral("\r\ncontent-length: *(\\d+)\r\n"),
                                           QRegularExpression::CaseInsensitiveOption);
    while (!deadline.hasExpired()) {
        const qsizetype head = answer.indexOf("\r\n\r\n");
        if (head >= 0) {
            // The two extra bytes keep the last header's line end, which the pattern needs.
            const auto match = length.match(QString::fromLatin1(answer.left(head + 2)));
            // With the blank line found at 100 and a length of 20, the answer is whole at 124
            // bytes.
            if (match.hasMatch() && answer.size() >= head + 4 + match.captured(1).toLongLong())
                return answer;
        }
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            return answer;
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    return {};
}
