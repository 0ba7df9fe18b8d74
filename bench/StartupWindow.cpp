// The program's start-up as the benchmark times it: the same steps as app/main.cpp, and
// the process ends as soon as the window has painted for the first time.
#include "app/Application.h"
#include "app/Main.h"
#include "app/Settings.h"
#include "bench/FirstPaint.h"
#include "net/Download.h"
#include "net/ServiceSettings.h"

#include <QProcessEnvironment>

int main(int argc, char **argv)
{
    TRavelinApplication application(argc, argv);
    const TDownloadLibrary downloadLibrary;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    UseServiceSettings(ReadSettings(environment, SettingsFilePath(environment)));

    TfmMain fmMain;
    const TQuitAfterFirstPaint quit(fmMain.centralWidget());
    fmMain.show();
    return TRavelinApplication::exec();
}
