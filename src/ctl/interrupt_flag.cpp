#include "ctl/interrupt_flag.h"

namespace ctl {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void onInterrupt(int)
{
    g_interrupted = 1;
}

} // namespace

InterruptFlag::InterruptFlag()
{
    g_interrupted = 0;
    m_previousInt = std::signal(SIGINT, onInterrupt);
    m_previousTerm = std::signal(SIGTERM, onInterrupt);
#ifdef SIGHUP
    // A closed terminal or a dropped SSH session ends the command as Ctrl-C does: summary, files closed.
    m_previousHangUp = std::signal(SIGHUP, onInterrupt);
#endif
}

InterruptFlag::~InterruptFlag()
{
    std::signal(SIGINT, m_previousInt == SIG_ERR ? SIG_DFL : m_previousInt);
    std::signal(SIGTERM, m_previousTerm == SIG_ERR ? SIG_DFL : m_previousTerm);
#ifdef SIGHUP
    std::signal(SIGHUP, m_previousHangUp == SIG_ERR ? SIG_DFL : m_previousHangUp);
#endif
}

bool InterruptFlag::asked() const
{
    return g_interrupted != 0;
}

} // namespace ctl
