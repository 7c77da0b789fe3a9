#pragma once

#include <csignal>

namespace ctl {

// Ctrl-C (or a termination request, or a hang-up) while a command runs: asked() turns true, and the command ends at
// its next safe point instead of wherever the signal found it.
class InterruptFlag {
public:
    InterruptFlag();
    ~InterruptFlag();
    InterruptFlag(const InterruptFlag &) = delete;
    InterruptFlag &operator=(const InterruptFlag &) = delete;
    bool asked() const;

private:
    void (*m_previousInt)(int) = nullptr;
    void (*m_previousTerm)(int) = nullptr;
    void (*m_previousHangUp)(int) = nullptr;
};

} // namespace ctl
