#include "app/Main.h"

#include "app/Application.h"
#include "app/Settings.h"
#include "net/Download.h"
#include "net/ServiceSettings.h"

#include <QProcessEnvironment>

int main(int argc, char **argv)
{
    TRavelinApplication application(argc, argv);
    // Held for the whole run: every request of the window depends on it.
    const TDownloadLibrary downloadLibrary;

    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    UseServiceSettings(ReadSettings(environment, SettingsFilePath(environment)));

    // Creating the window fetches its first map; it shows after that, in the state the
    // window manager or -qwindowgeometry asks for.
    TfmMain fmMain;
    fmMain.show();
    TRavelinApplication::exec();
    return 0;
}
