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
    bool plugged() const { return m_fd >= 0; }
    // The rate the line is set to now: on a pseudo-terminal whatever its master last chose, on a device the
    // rate we set.
    int rate() const;
    // A real device follows the board to a new rate; a pseudo-terminal keeps its master's setting.
    void followBoardRate(int rate);
    int fd() const { return m_fd; }

    // Writes everything, waiting for room up to a bound; bytes that find no room are lost, as on a wire
    // nobody listens to.
    void write(std::span<const std::uint8_t> bytes);

private:
    void configure(int fd, int rate) const;
    void pointLink(const std::string &target) const;
    void removeLink() const;

    std::string m_device;
    int m_baud = 9600;
    std::string m_link;
    int m_fd = -1;
    int m_slaveFd = -1; // our own hold on the pseudo-terminal's far end, so a master closing it is no hangup
    std::string m_path;
};

} // namespace sim
