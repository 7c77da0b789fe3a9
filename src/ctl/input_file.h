#pragma once

// Reading a file the user names (a log to plot, a plan to provision) whole, so that a folder, a missing file and
// an unreadable one are each named as what they are.

#include <string>

namespace ctl {

// The whole text of the file at `path`; false with the message naming what the path is instead. `what` is the
// kind of file expected ("log", "plan"), used in the message of a folder.
bool readWholeFile(const std::string &path, const std::string &what, std::string &content, std::string &message);

} // namespace ctl
