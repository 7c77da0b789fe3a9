#pragma once

#include <QtGlobal>

// The operating-system calls on a gateway's TCP connection beside QTcpSocket's own.
namespace os_socket {

// Makes the system notice a gateway that went silent (cable pulled, gateway powered off) within about
// `seconds`: keep-alive probes after a few idle seconds, and a limit on how long sent bytes may stay
// unacknowledged. False where the system offers no such timing; Qt's keep-alive option alone then notices
// only after the system's own default (hours).
bool noticeSilentPeerWithin(qintptr descriptor, int seconds);

} // namespace os_socket
