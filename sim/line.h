#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sim {

// The board's end of the serial line: a new pseudo-terminal, or a real serial device.
class Line {
public:
    Line(std::string device, std::string link);
    ~Line();
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    // Opens the line at rate (a new pseudo-terminal starts set to it) and points the link at it; returns the
    // path a master must open.
    std::string plug(int rate);
    // Closes the line (a master sees it vanish) and removes the link.
    void unplug();
    bool plugged() const { return network() ? m_listenFd >= 0 : m_fd >= 0; }
    // The rate the line is set to now: on a pseudo-terminal whatever its master last chose, on a device the
    // rate we set.
    int rate() const;
    // A real device follows the board to a new rate; a pseudo-terminal keeps its master's setting.
    void followBoardRate(int rate);
    int fd() const { return m_fd; }

    // Writes everything, waiting for room up to a bound; bytes that find no room are lost, as on a wire
    // nobody listens to.
    void write(std::span<const std::uint8_t> bytes);

    // In place of a line, a gateway's TCP port: plugging listens on it (again at the same port after an
    // unplug) and names it tcp://ADDR:PORT or modbus-tcp://ADDR:PORT; fd() is the connected client, or -1.
    void serveTcp(std::string address, int port, bool modbusTcp);
    bool network() const { return m_tcpPort >= 0; }
    int listenFd() const { return m_listenFd; }
    // Takes a client knocking at the port. One at a time, as a serial server: while one is connected any
    // other is turned away (closed at once). Returns the new client's address, or an empty text.
    std::string accept(bool &turnedAway);
    // Closes the client's connection; the port keeps listening.
    void dropClient();

private:
    void configure(int fd, int rate) const;
    std::string listen(); // opens the gateway's port; returns its name
    void pointLink(const std::string &target) const;
    void removeLink() const;

    std::string m_device;
    int m_baud = 9600;
    std::string m_link;
    int m_fd = -1;
    int m_slaveFd = -1; // our own hold on the pseudo-terminal's far end, so a master closing it is no hangup
    std::string m_path;
    std::string m_listenAddress;
    int m_tcpPort = -1; // -1: a line, not a gateway
    bool m_modbusTcp = false;
    int m_listenFd = -1;
};

} // namespace sim
