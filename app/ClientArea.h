#pragma once

#include "app/Scaling.h"

#include <QWidget>

// The window's client area: every control but the status bar. It takes the window font,
// scaled to the screen, as it is made, so that the controls made inside it are laid out
// once, in that font, instead of again when a font reaches them all afterwards.
class TClientArea : public QWidget
{
    Q_OBJECT

public:
    explicit TClientArea(QWidget *parent = nullptr);

    // The layout's lengths for the font's line height on the screen.
    const TLayoutScale &LayoutScale() const { return FLayout; }

private:
    TLayoutScale FLayout;
};
