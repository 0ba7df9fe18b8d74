// The program's start-up as the benchmark times it: the program itself, ending as soon
// as the window has painted for the first time.
#include "app/Main.h"
#include "app/Program.h"
#include "bench/FirstPaint.h"

#include <memory>

int main(int argc, char **argv)
{
    std::unique_ptr<TQuitAfterFirstPaint> quit;
    return RunProgram(argc, argv, [&quit](TfmMain &fmMain) {
        quit = std::make_unique<TQuitAfterFirstPaint>(fmMain.centralWidget());
    });
}
