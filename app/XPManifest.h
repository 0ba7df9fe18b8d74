#pragma once

#include <QString>

// What ties the program to the desktop it runs on: the desktop entry (ravelin.desktop),
// which gives the window manager the program's name and icon, and the system's widget
// style, which draws every control. The program picks no style of its own.
class TXPManifest
{
public:
    // Binds the application to its desktop entry. Needs the application object.
    TXPManifest();

    // The desktop entry's name without ".desktop".
    QString DesktopEntry() const;
    // The widget style in use: the one the system chose.
    QString StyleName() const;
};
