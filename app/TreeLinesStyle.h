#pragma once

#include <QProxyStyle>

#include <memory>

// The application's style for all but a tree's branches, which are drawn as the Windows
// style draws them: dotted lines that join the items, and boxed expand buttons. The
// styles of the Linux desktops draw only the expand arrows.
class TTreeLinesStyle : public QProxyStyle
{
public:
    TTreeLinesStyle();
    ~TTreeLinesStyle() override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;

private:
    std::unique_ptr<QStyle> FBranches;
};
