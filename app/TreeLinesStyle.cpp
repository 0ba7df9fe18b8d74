/*
 * Hands the branch indicator to a second style object and leaves other primitives to the proxied
 * style.
 */
#include "app/TreeLinesStyle.h"

#include <QStyleFactory>

using namespace Qt::StringLiterals;

TTreeLinesStyle::TTreeLinesStyle()
    : FBranches(QStyleFactory::create(u"Windows"_s))
{ }

TTreeLinesStyle::~TTreeLinesStyle() = default;

void TTreeLinesStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
    QPainter *painter, const QWidget *widget) const
{
    // QStyleFactory::create returns null for an unavailable style; the base then draws branches.
    if (element == PE_IndicatorBranch && FBranches)
        FBranches->drawPrimitive(element, option, painter, widget);
    else
        QProxyStyle::drawPrimitive(element, option, painter, widget);
}
