// The yardstick for the program's start-up: a Qt program with one label, ended as soon
// as the label has painted for the first time.
#include "bench/FirstPaint.h"

#include <QApplication>
#include <QLabel>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QLabel label(u"Ravelin"_s);
    const TQuitAfterFirstPaint quit(&label);
    label.show();
    return QApplication::exec();
}
