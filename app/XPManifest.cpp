/*
 * Constructing the object sets Qt's application-wide desktop file name.
 */
#include "app/XPManifest.h"

#include <QGuiApplication>

using namespace Qt::StringLiterals;

TXPManifest::TXPManifest()
{
    QGuiApplication::setDesktopFileName(u"ravelin"_s);
}
