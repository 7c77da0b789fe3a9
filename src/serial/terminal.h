#pragma once

#include <cstdio>

// Whether a standard stream is an interactive terminal (a live status line makes sense there, not in a
// file or a pipe).
bool isTerminal(std::FILE *stream);

// How many columns wide the terminal of a standard stream is, asked again at each call so that a resized
// window is followed. Where the system does not say (not a terminal, no console), the COLUMNS environment
// variable, and 80 without it.
int terminalColumns(std::FILE *stream);
