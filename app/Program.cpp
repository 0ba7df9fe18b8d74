#include "app/Program.h"

#include "app/Application.h"
#include "app/LocalService.h"
#include "app/Main.h"
#include "app/Settings.h"
#include "net/Download.h"
#include "net/ServiceSettings.h"

int RunProgram(int argc, char **argv, const std::function<void(TfmMain &)> &beforeShow)
{
    TRavelinApplication application(argc, argv);
    // Held for the whole run: every request of the window depends on it.
    const TDownloadLibrary downloadLibrary;

    UseSettingsOfThisRun();
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Before the window, whose creation fetches the first map from it; stopped after it.
    const std::unique_ptr<TLocalService> localService = StartServiceWhenNeeded(environment,
        SettingsFilePath(environment), TServiceSettings().ServiceUrl,
        LocalServiceProgram(QCoreApplication::applicationDirPath()), std::chrono::seconds(30));

    // Creating the window fetches its first map; it shows after that, in the state the
    // window manager or -qwindowgeometry asks for.
    TfmMain fmMain;
    if (beforeShow)
        beforeShow(fmMain);
    fmMain.show();
    TRavelinApplication::exec();
    return 0;
}
