// A large answer as the user meets it: the program starts against small start-up answers,
// then one click on Refresh (RAVELIN_BENCH_JOB=reverse) or Search (=search) fetches a
// large answer from the server at RAVELIN_BENCH_BIG_URL. The time runs from the click to
// the first paint of the tree or the list that shows all of it (RAVELIN_BENCH_EXPECTED
// items or rows); it goes to the descriptor RAVELIN_BENCH_REPORT_FD with the peak memory
// before the click and at the paint.
#include "app/Main.h"
#include "app/Program.h"
#include "bench/FirstPaint.h"
#include "features/reverse/XmlTreeModel.h"
#include "net/ServiceSettings.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

double PeakMiB()
{
    return static_cast<double>(PeakResidentKiB()) / 1024;
}

class TClickToPaint : public QObject
{
public:
    TClickToPaint(TfmMain &window, bool reverse)
        : FWindow(window)
        , FReverse(reverse)
        , FView(reverse ? window.TreeView : window.ListView)
        , FExpected(qEnvironmentVariable("RAVELIN_BENCH_EXPECTED").toLongLong())
        , FReportFd(qEnvironmentVariableIntValue("RAVELIN_BENCH_REPORT_FD"))
    {
        if (reverse)
            window.PageControl->setCurrentWidget(window.tsReverseGeocoding);
        window.centralWidget()->installEventFilter(this);
        FView->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return QObject::eventFilter(watched, event);
        if (watched == FWindow.centralWidget() && !FStarted) {
            // The start-up is on screen: click once the event loop is free again.
            FStarted = true;
            QTimer::singleShot(0, this, [this] { Click(); });
        } else if (watched == FView->viewport() && FClicked && !FReported && Shown() == FExpected) {
            FReported = true;
            const double seconds
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
            char report[64];
            const int length = std::snprintf(
                report, sizeof report, "%.6f %.2f %.2f\n", seconds, FBaselineMiB, PeakMiB());
            if (write(FReportFd, report, static_cast<size_t>(length)) != length)
                std::abort();
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    qsizetype Shown() const
    {
        if (FReverse)
            return static_cast<const TXmlTreeModel *>(FWindow.TreeView->model())->ItemCount();
        return FWindow.ListView->model()->rowCount();
    }

    void Click()
    {
        TServiceSettings settings = ServiceSettings();
        settings.ServiceUrl = qEnvironmentVariable("RAVELIN_BENCH_BIG_URL");
        UseServiceSettings(settings);
        FBaselineMiB = PeakMiB();
        FStart = std::chrono::steady_clock::now();
        FClicked = true;
        (FReverse ? FWindow.btRefersh : FWindow.btSearch)->click();
        if (Shown() != FExpected)
            std::abort();
    }

    TfmMain &FWindow;
    const bool FReverse;
    QAbstractItemView *const FView;
    const qsizetype FExpected;
    const int FReportFd;
    bool FStarted = false;
    bool FClicked = false;
    bool FReported = false;
    double FBaselineMiB = 0;
    std::chrono::steady_clock::time_point FStart;
};

} // namespace

int main(int argc, char **argv)
{
    // An error box would wait for a click for ever: a run that hangs ends and fails.
    alarm(300);
    const bool reverse = qEnvironmentVariable("RAVELIN_BENCH_JOB") == u"reverse"_s;
    std::unique_ptr<TClickToPaint> click;
    return RunProgram(argc, argv,
        [&](TfmMain &fmMain) { click = std::make_unique<TClickToPaint>(fmMain, reverse); });
}
