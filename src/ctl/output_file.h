#pragma once

// Writing results so that none is lost unseen: every write is checked and a failure carries the system's
// reason; a file of rows replaces an existing file only once the new one has been started.

#include <cstdio>
#include <string>

namespace ctl {

// The system's text for the error of the last failed C library call ("No space left on device").
std::string systemReason();

// Writes all of the text and flushes it; false with the reason when the system took less.
bool writeWhole(std::FILE *file, const std::string &text, std::string &reason);

// A file written row by row, each row whole and flushed as it is written; a row the disk has no room for is
// taken out again, so the file always ends with a whole row. The first text (a header) goes into a new file
// beside the path, which then takes the path's name: a run that cannot start leaves whatever file was there
// as it was. An older file keeps its mode, owner, group and hard links: the new file takes its mode, and
// where it could not stand for it otherwise (other names of the same file, another owner or group) the old
// file is emptied and written in place. A file its user may not write to is refused. A device or a pipe at
// the path is written to as it is.
class RowFile {
public:
    RowFile() = default;
    ~RowFile();
    RowFile(const RowFile &) = delete;
    RowFile &operator=(const RowFile &) = delete;

    bool create(const std::string &path, const std::string &first, std::string &reason);
    // The size of the older file that create() replaced (0: there was none, or it was empty).
    long long replaced() const { return m_replaced; }
    // Opens an existing file (or a new one) to add rows at its end. A last row that was cut off (a full disk, a
    // power cut) is ended with a line break, so that the next row starts a line of its own; `cut` tells.
    bool openForAppend(const std::string &path, bool &cut, std::string &reason);
    bool append(const std::string &text, std::string &reason);
    bool close(std::string &reason);
    const std::string &path() const { return m_path; }

private:
    bool startInPlace(const std::string &first, std::string &reason);

    std::FILE *m_file = nullptr;
    std::string m_path;
    bool m_regular = false; // a file of its own, not a device or a pipe
    long long m_whole = 0;  // bytes of whole rows in it
    long long m_replaced = 0;
};

} // namespace ctl
