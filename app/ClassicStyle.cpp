/*
 * Shares the drawing between two styles: the base style of QProxyStyle and a separate "Windows"
 * style held in FWindows. Tree branches and sliders go to FWindows, other elements and controls to
 * the base. For a slider, painting, part rectangles, hit testing and metrics switch on the same
 * FWindows test, so that the thumb is found where it is drawn. With FWindows null, they fall back
 * to the base style together.
 */
#include "app/ClassicStyle.h"

#include <QStyleFactory>
#include <QStyleOption>

using namespace Qt::StringLiterals;

namespace {

// These sizes have to come from the style that draws the slider; otherwise the thumb would be laid
// out for one look and painted in another.
bool IsSliderMetric(QStyle::PixelMetric metric)
{
    switch (metric) {
    case QStyle::PM_SliderThickness:
    case QStyle::PM_SliderControlThickness:
    case QStyle::PM_SliderLength:
    case QStyle::PM_SliderTickmarkOffset:
    case QStyle::PM_SliderSpaceAvailable:
        return true;
    default:
        return false;
    }
}

} // namespace

// QStyleFactory::create returns null for a style it does not have, hence the test of FWindows
// before each use.
TClassicStyle::TClassicStyle()
    : FWindows(QStyleFactory::create(u"Windows"_s))
{ }

TClassicStyle::~TClassicStyle() = default;

void TClassicStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
    QPainter *painter, const QWidget *widget) const
{
    if (element != PE_IndicatorBranch || !FWindows) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // The expand box of the selected item is drawn as that of any other: the selection
    // belongs to the label.
    QStyleOption unselected(*option);
    // The caller's option is const, so the flag is cleared in a copy, which carries the fields of
    // the base QStyleOption alone.
    unselected.state &= ~State_Selected;
    FWindows->drawPrimitive(element, &unselected, painter, widget);
}

void TClassicStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
    QPainter *painter, const QWidget *widget) const
{
    if (control == CC_Slider && FWindows)
        FWindows->drawComplexControl(control, option, painter, widget);
    else
        QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QRect TClassicStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option,
    SubControl subControl, const QWidget *widget) const
{
    if (control == CC_Slider && FWindows)
        return FWindows->subControlRect(control, option, subControl, widget);
    return QProxyStyle::subControlRect(control, option, subControl, widget);
}

QStyle::SubControl TClassicStyle::hitTestComplexControl(ComplexControl control,
    const QStyleOptionComplex *option, const QPoint &position, const QWidget *widget) const
{
    // Has to choose the same style as subControlRect, or a press on the drawn thumb could count as
    // one on the groove.
    if (control == CC_Slider && FWindows)
        return FWindows->hitTestComplexControl(control, option, position, widget);
    return QProxyStyle::hitTestComplexControl(control, option, position, widget);
}

int TClassicStyle::pixelMetric(
    PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    if (IsSliderMetric(metric) && FWindows)
        return FWindows->pixelMetric(metric, option, widget);
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int TClassicStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
    QStyleHintReturn *returnData) const
{
    // Windows marks only an item's label as selected, never the branches before it.
    if (hint == SH_ItemView_ShowDecorationSelected)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}
