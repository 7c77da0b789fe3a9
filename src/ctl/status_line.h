#pragma once

#include <string>

namespace ctl {

// The text as a terminal `columns` wide shows it on one row: whole if it fits, else cut at its end with "…"
// (never inside a UTF-8 character). Columns are counted as a terminal draws them: a wide CJK character takes
// two, a combining mark none.
std::string fitToColumns(const std::string &text, int columns);

// One line of progress on a terminal's standard error, redrawn in place and wiped before anything else is
// printed or when the command ends. Off a terminal nothing is shown: a pipe or a file keeps only results.
// The line stays one column short of the terminal's width: a line that wrapped would leave a row behind at
// each redraw, since the carriage return only goes back to the start of the last row.
class StatusLine {
public:
    explicit StatusLine(bool shown);
    ~StatusLine();
    StatusLine(const StatusLine &) = delete;
    StatusLine &operator=(const StatusLine &) = delete;

    void show(const std::string &text);
    // A bar of how much of the plan is done, what is being done now and the time the rest can take:
    // "[#####...] WHAT, N s left", the one look of every command's progress.
    void showProgress(int done, int total, const std::string &what, double secondsLeft);
    void clear();
    bool shown() const { return m_shown; }

private:
    bool m_shown;
    bool m_dirty = false;
};

} // namespace ctl
