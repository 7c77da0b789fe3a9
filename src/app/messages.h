#pragma once

// The one table of the tool's messages, UTF-8 and plain C++ so that any front end can use it.

#include "modbus/refusal.h"
#include "modbus/reply_check.h"

#include <string_view>

namespace app {

// The text a message box shows for the refusal, exactly as the technician knows it.
std::string_view messageText(modbus::Refusal refusal);

// The message box's own title; empty for every box without one.
std::string_view messageTitle(modbus::Refusal refusal);

// True for a box that shows the warning icon.
bool messageWarns(modbus::Refusal refusal);

// Why a reply is not the intact answer to its request (the window shows none of these; a front end that
// reports on replies does).
std::string_view replyCheckText(modbus::ReplyCheck check);

} // namespace app
