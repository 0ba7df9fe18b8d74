#include "app/XPManifest.h"

#include <QApplication>
#include <QStyle>

using namespace Qt::StringLiterals;

TXPManifest::TXPManifest()
{
    QGuiApplication::setDesktopFileName(u"ravelin"_s);
}

QString TXPManifest::DesktopEntry() const
{
    return QGuiApplication::desktopFileName();
}

QString TXPManifest::StyleName() const
{
    return QApplication::style()->name();
}
