#pragma once

#include <functional>

class TfmMain;

// The program from start to end: the application object, the download library, the
// settings, the window and the event loop. beforeShow, where given, sees the window
// after it has been created and before it is first shown. Returns the event loop's exit
// code.
int RunProgram(int argc, char **argv, const std::function<void(TfmMain &)> &beforeShow = {});
