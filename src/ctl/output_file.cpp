#include "ctl/output_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace ctl {

std::string systemReason()
{
    const int error = errno;
    return error != 0 ? std::strerror(error) : "the system gave no reason";
}

bool writeWhole(std::FILE *file, const std::string &text, std::string &reason)
{
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0) {
        reason = systemReason();
        // What the buffer still holds would go out at the next flush, glued to a later row.
        std::clearerr(file);
        return false;
    }
    return true;
}

RowFile::~RowFile()
{
    if (m_file)
        std::fclose(m_file);
}

namespace {

// Renaming over a file is atomic where the system allows it; where it does not, the old file goes first,
// and only once the new one is complete.
bool replaceFile(const std::string &from, const std::string &to)
{
    errno = 0;
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    return std::remove(to.c_str()) == 0 && std::rename(from.c_str(), to.c_str()) == 0;
}

// The longest name of one file that the usual file systems take (ext4, XFS, Btrfs, APFS, NTFS).
constexpr std::size_t kLongestName = 255;

// The new file's name: in the same folder, so that the rename is atomic, with the process's number, so that
// two runs never share one. A name too long for the number to go after it is shortened first: the new file's
// name is then no longer than the name it is to take, which the folder takes if it takes that one.
std::string freshNameBeside(const std::string &path)
{
    const std::string number = ".new-" + std::to_string(QCoreApplication::applicationPid());
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.size() + number.size() <= kLongestName || name.size() <= number.size() || !path.ends_with(name))
        return path + number;
    std::size_t kept = std::min(name.size(), kLongestName) - number.size();
    // Never half a character of UTF-8: a folder may refuse a name that is no text.
    while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0U) == 0x80U)
        --kept;
    return path.substr(0, path.size() - name.size()) + name.substr(0, kept) + number;
}

// The file a path names: behind a symbolic link the file the link names (made when it is not there yet), so
// that the file is replaced or added to and the link stays.
std::string fileBehind(const std::string &path, const QFileInfo &info)
{
    if (!info.isSymLink())
        return path;
    const QString canonical = info.canonicalFilePath();
    return (canonical.isEmpty() ? info.symLinkTarget() : canonical).toStdString();
}

// Whether the new file can take the old one's place unnoticed: the same owner and group (which only the
// system's administrator could give it otherwise) and, given to it here, the old one's permissions.
bool standsFor(const std::string &fresh, const std::string &old)
{
    const QFileInfo made(QString::fromStdString(fresh));
    const QFileInfo was(QString::fromStdString(old));
    if (made.ownerId() != was.ownerId() || made.groupId() != was.groupId())
        return false;
    std::error_code error;
    const auto permissions = std::filesystem::status(old, error).permissions();
    if (!error)
        std::filesystem::permissions(fresh, permissions, error);
    return !error;
}

} // namespace

bool RowFile::create(const std::string &path, const std::string &first, std::string &reason)
{
    const QFileInfo existing(QString::fromStdString(path));
    m_replaced = 0;
    if (existing.exists() && !existing.isFile()) {
        // A device or a pipe (/dev/stdout, a FIFO a reader waits on) is written as it is, never replaced.
        m_path = path;
        return startInPlace(first, reason);
    }
    m_path = fileBehind(path, existing);
    m_regular = true;
    if (existing.exists()) {
        // A log this user may not write to is refused as the shell refuses it, not replaced behind its owner.
        errno = 0;
        std::FILE *probe = std::fopen(m_path.c_str(), "ab");
        if (!probe) {
            reason = systemReason();
            return false;
        }
        std::fclose(probe);
        m_replaced = existing.size();
        // Another name of the same file (a hard link) would keep the old rows if a new file took this name.
        std::error_code error;
        if (std::filesystem::hard_link_count(m_path, error) > 1 || error)
            return startInPlace(first, reason);
    }
    const std::string fresh = freshNameBeside(m_path);
    errno = 0;
    std::FILE *file = std::fopen(fresh.c_str(), "wb");
    if (!file) {
        // A folder that takes no new file may still let its log be written.
        if (existing.exists())
            return startInPlace(first, reason);
        reason = systemReason();
        return false;
    }
    if (existing.exists() && !standsFor(fresh, m_path)) {
        std::fclose(file);
        std::remove(fresh.c_str());
        return startInPlace(first, reason);
    }
    bool started = writeWhole(file, first, reason);
    errno = 0;
    if (std::fclose(file) != 0 && started) {
        reason = systemReason();
        started = false;
    }
    if (started && !replaceFile(fresh, m_path)) {
        reason = systemReason();
        started = false;
    }
    if (!started) {
        std::remove(fresh.c_str());
        return false;
    }
    errno = 0;
    m_file = std::fopen(m_path.c_str(), "ab");
    if (!m_file) {
        reason = systemReason();
        return false;
    }
    m_whole = static_cast<long long>(first.size());
    return true;
}

// The file itself is emptied and written: its mode, owner, group and other names stay as they are, and the
// old rows are gone from the start.
bool RowFile::startInPlace(const std::string &first, std::string &reason)
{
    errno = 0;
    m_file = std::fopen(m_path.c_str(), "wb");
    if (!m_file) {
        reason = systemReason();
        return false;
    }
    m_whole = 0;
    return append(first, reason);
}

bool RowFile::openForAppend(const std::string &path, bool &cut, std::string &reason)
{
    const QFileInfo existing(QString::fromStdString(path));
    m_path = fileBehind(path, existing);
    m_regular = !existing.exists() || existing.isFile();
    cut = false;
    if (m_regular && existing.exists() && existing.size() > 0) {
        QFile file(QString::fromStdString(m_path));
        if (file.open(QIODevice::ReadOnly) && file.seek(existing.size() - 1)) {
            char last = '\n';
            cut = file.getChar(&last) && last != '\n';
        }
    }
    errno = 0;
    m_file = std::fopen(m_path.c_str(), "ab");
    if (!m_file) {
        reason = systemReason();
        return false;
    }
    m_whole = m_regular ? QFileInfo(QString::fromStdString(m_path)).size() : 0;
    return !cut || append("\n", reason);
}

bool RowFile::append(const std::string &text, std::string &reason)
{
    if (!m_file)
        return false;
    if (writeWhole(m_file, text, reason)) {
        m_whole += static_cast<long long>(text.size());
        return true;
    }
    // Part of the row may have reached the file before the disk was full: it is cut off again, so that the
    // file ends with the last whole row.
    std::fclose(m_file);
    m_file = nullptr;
    if (m_regular)
        QFile::resize(QString::fromStdString(m_path), m_whole);
    return false;
}

bool RowFile::close(std::string &reason)
{
    if (!m_file)
        return true;
    errno = 0;
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!closed)
        reason = systemReason();
    return closed;
}

} // namespace ctl
