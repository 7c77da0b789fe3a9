#pragma once

// The time bytes take on the line, written once for every part that times it (the exchange, the bus
// listener, the doctor): ten bits a character (start, eight data bits, stop), and the silence of 3.5
// characters that ends a frame.

#include <cstddef>

namespace modbus {

class WireTiming {
public:
    explicit WireTiming(int baud);

    int baud() const { return m_baud; }
    // One character on the wire.
    double characterSeconds() const;
    // 3.5 characters, never under 1.75 ms: below that a silence cannot be told from the system handing
    // bytes over in pieces.
    double silenceSeconds() const;
    // The wire time of that many characters (a request and its answer, say).
    double secondsFor(std::size_t characters) const;

private:
    int m_baud;
};

} // namespace modbus
