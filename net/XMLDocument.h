#pragma once

#include "net/MemoryStream.h"

#include <QByteArrayView>
#include <QString>

#include <memory>
#include <vector>

struct _xmlNode;
struct _xmlDoc;

// A node of a loaded document, as the features read it. A light handle: valid while
// the document that holds it is loaded.
class TXmlNode
{
public:
    enum class TKind { Element, Text, CDataSection, Comment, ProcessingInstruction };

    TXmlNode() = default;
    explicit TXmlNode(_xmlNode *node) noexcept
        : FNode(node)
    { }

    bool IsNull() const noexcept { return FNode == nullptr; }
    TKind Kind() const;

    // Qualified name with its prefix for an element; "#text", "#cdata-section",
    // "#comment"; the target of a processing instruction.
    QString NodeName() const;
    // The name without its prefix, and the namespace URI (empty where there is none).
    QString LocalName() const;
    QString NamespaceURI() const;
    // The same two as the document's own UTF-8, without a copy: for look-ups that
    // compare names of many nodes.
    QByteArrayView LocalNameUtf8() const;
    QByteArrayView NamespaceURIUtf8() const;
    // The content of a text node, CDATA section, comment or processing instruction.
    QString NodeValue() const;

    // Children in document order: elements, text, CDATA sections, comments and
    // processing instructions; never attributes.
    std::vector<TXmlNode> ChildNodes() const;
    TXmlNode FirstChild() const;
    TXmlNode NextSibling() const;

    // An element with exactly one child, which is a text node.
    bool IsTextElement() const;
    // Empty for an element without children, the value of a sole text or CDATA child;
    // anything else raises "Element does not contain a single text node".
    QString Text() const;

    _xmlNode *Handle() const noexcept { return FNode; }

private:
    _xmlNode *FNode = nullptr;
};

// Holds at most one parsed document: none before the first load and after a failed one.
class TXMLDocument
{
public:
    TXMLDocument();
    ~TXMLDocument();
    TXMLDocument(const TXMLDocument &) = delete;
    TXMLDocument &operator=(const TXMLDocument &) = delete;

    bool HasDocument() const noexcept { return FDocument != nullptr; }
    TXmlNode DocumentElement() const;

    // Parses the stream's whole content, whatever its position, replacing the document
    // held so far. A parse failure leaves no document and raises ERavelinError with
    // the parser's reason, the line number and the start of that line.
    void LoadFromStream(TMemoryStream &stream);
    void Clear() noexcept;

private:
    struct TFreeDoc
    {
        void operator()(_xmlDoc *doc) const noexcept;
    };
    std::unique_ptr<_xmlDoc, TFreeDoc> FDocument;
};
