#pragma once

#include "net/XMLDocument.h"

#include <QStringList>

// Every node of a loaded document in document order, one line each: its depth, node name,
// namespace URI and value. Empty for no document.
inline QStringList DocumentDump(const TXMLDocument &document)
{
    QStringList lines;
    const auto addFrom = [&](const auto &self, const TXmlNode &node, int depth) -> void {
        lines << QString::number(depth) + u' ' + node.NodeName() + u' ' + node.NamespaceURI() + u' '
                + node.NodeValue();
        for (TXmlNode child = node.FirstChild(); !child.IsNull(); child = child.NextSibling())
            self(self, child, depth + 1);
    };
    if (document.HasDocument())
        addFrom(addFrom, document.DocumentElement(), 0);
    return lines;
}
