#pragma once

#include <QProxyStyle>

#include <memory>

// The application's style, but for the controls that the styles of the Linux desktops
// draw otherwise than Windows' common controls do. A tree's branches are dotted lines that
// join the items, with boxed expand buttons, never in the selection's colour; a track
// bar's thumb points at its ticks, over a channel that is not filled on either side.
class TClassicStyle : public QProxyStyle
{
public:
    TClassicStyle();
    ~TClassicStyle() override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
        QPainter *painter, const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option,
        SubControl subControl, const QWidget *widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option,
        const QPoint &position, const QWidget *widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
        const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr,
        const QWidget *widget = nullptr, QStyleHintReturn *returnData = nullptr) const override;

private:
    std::unique_ptr<QStyle> FWindows;
};
