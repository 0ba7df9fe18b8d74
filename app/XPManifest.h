#pragma once

// What ties the program to the desktop it runs on: the desktop entry (ravelin.desktop),
// which gives the window manager the program's name and icon, and the system's widget
// style, which draws the controls (a tree's branches and the track bar aside, see
// TClassicStyle).
class TXPManifest
{
public:
    // Binds the application to its desktop entry. Needs the application object.
    TXPManifest();
};
