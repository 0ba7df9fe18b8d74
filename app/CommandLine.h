#pragma once

#include <optional>

// Answers --help and --version, before there is an application object or a window, so
// that both work without a display. Returns the exit code when the program is to end;
// none otherwise. Every other argument is left to the toolkit, which takes its own.
std::optional<int> AnswerCommandLine(int argc, char **argv);
