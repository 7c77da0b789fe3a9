#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sim {

// The board's end of the serial line: a new pseudo-terminal, or a real serial device.
class Line {
public:
    Line(std::string device, int baud, std::string link);
    ~Line();
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    // Opens the line and points the link at it; returns the path a master must open.
    std::string plug();
    // Closes the line (a master sees it vanish) and removes the link.
    void unplug();
    bool plugged() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Writes everything, waiting for room up to a bound; bytes that find no room are lost, as on a wire
    // nobody listens to.
    void write(std::span<const std::uint8_t> bytes);

private:
    void configure(int fd) const;
    void pointLink(const std::string &target) const;
    void removeLink() const;

    std::string m_device;
    int m_baud;
    std::string m_link;
    int m_fd = -1;
    int m_slaveFd = -1; // our own hold on the pseudo-terminal's far end, so a master closing it is no hangup
    std::string m_path;
};

} // namespace sim
