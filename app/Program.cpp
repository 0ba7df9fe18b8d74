#include "app/Program.h"

#include "app/Application.h"
#include "app/Main.h"
#include "app/Settings.h"
#include "net/Download.h"

int RunProgram(int argc, char **argv, const std::function<void(TfmMain &)> &beforeShow)
{
    TRavelinApplication application(argc, argv);
    // Held for the whole run: every request of the window depends on it.
    const TDownloadLibrary downloadLibrary;

    UseSettingsOfThisRun();

    // Creating the window fetches its first map; it shows after that, in the state the
    // window manager or -qwindowgeometry asks for.
    TfmMain fmMain;
    if (beforeShow)
        beforeShow(fmMain);
    fmMain.show();
    TRavelinApplication::exec();
    return 0;
}
