#pragma once

#include <cstdio>

// Whether a standard stream is an interactive terminal (a live status line makes sense there, not in a
// file or a pipe).
bool isTerminal(std::FILE *stream);
