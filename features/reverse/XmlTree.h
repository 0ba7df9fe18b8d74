#pragma once

#include "common/RavelinError.h"
#include "net/XMLDocument.h"

#include <QString>

#include <optional>
#include <vector>

// The reverse-geocoding answer as tree items, built as data so that the window's model
// (TXmlTreeModel) takes the finished tree in one step.

struct TXmlTreeItem
{
    QString Label; // "name=text" for a text element, else the node name
    qsizetype Parent = -1; // index of the parent item in the list; -1 for the root
};

struct TXmlTree
{
    // One item per node of the root element's subtree, in depth-first order, so that a
    // parent always comes before its children.
    std::vector<TXmlTreeItem> Items;
    // The text of the first "address" element that has content; empty when there is
    // none or when the build stopped with an error.
    QString StatusText;
    // Items to expand by one level, in this order, and the item to select (-1: none).
    std::vector<qsizetype> Expanded;
    qsizetype Selected = -1;
    // The error that stopped the build; Items then hold what was built before it, and
    // nothing is expanded or selected.
    std::optional<ERavelinError> Error;
};

// Walks the document's root element without recursion, so any depth is safe. A
// document without a root element gives an empty tree.
TXmlTree BuildXmlTree(const TXMLDocument &document);
