#pragma once

#include <QByteArray>

// One GET over a plain socket to 127.0.0.1: the whole answer, head and body, once as many bytes as its
// Content-Length have come or the server closed the connection; nothing when neither happened in `waitMs`.
QByteArray httpGet(int port, const QByteArray &path, int waitMs = 30000);
