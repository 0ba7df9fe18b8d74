#include "app/Program.h"

#include "app/Application.h"
#include "app/LocalService.h"
#include "app/Main.h"
#include "app/Settings.h"
#include "net/Download.h"
#include "net/ServiceSettings.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QTimer>

namespace {

// What the window showed at start, for a check of an installed program that has no test
// hooks: off unless QT_LOGGING_RULES="ravelin.startup.info=true".
Q_LOGGING_CATEGORY(StartupLog, "ravelin.startup", QtWarningMsg)

} // namespace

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
        LocalServiceProgram(QCoreApplication::applicationDirPath()), std::chrono::seconds(20));

    // Creating the window fetches its first map; it shows after that, in the state the
    // window manager or -qwindowgeometry asks for.
    TfmMain fmMain;
    if (beforeShow)
        beforeShow(fmMain);
    fmMain.show();
    if (StartupLog().isInfoEnabled())
        QTimer::singleShot(0, &fmMain, [&fmMain] {
            const QSize map = fmMain.Image->pixmap().size();
            qCInfo(StartupLog, "window shown: map %dx%d, status \"%s\"", map.width(), map.height(),
                qUtf8Printable(fmMain.StatusText()));
        });
    return TRavelinApplication::exec();
}
