#pragma once

#include "net/MemoryStream.h"

#include <QByteArrayView>
#include <QString>

#include <memory>
#include <vector>

struct TXmlContent;

// The most nodes an answer may have: beyond it the load fails instead of taking memory
// without bound. The largest answers within the download's body cap (about 10^5 places
// of the service's shape) stay well within it.
constexpr qsizetype MaxDocumentNodes = 3'000'000;

// A node of a loaded document, as the features read it. A light handle: valid while
// the document that holds it is loaded.
class TXmlNode
{
public:
    enum class TKind : unsigned char {
        Element,
        Text,
        CDataSection,
        Comment,
        ProcessingInstruction
    };

    TXmlNode() = default;

    bool IsNull() const noexcept { return FContent == nullptr; }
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
    // The same as the document's own UTF-8, without a copy.
    QByteArrayView TextUtf8() const;

private:
    friend class TXMLDocument;
    TXmlNode(const TXmlContent *content, quint32 index) noexcept
        : FContent(content)
        , FIndex(index)
    { }
    TXmlNode At(quint32 index) const noexcept;
    QByteArrayView ValueUtf8() const;

    const TXmlContent *FContent = nullptr;
    quint32 FIndex = 0;
};

// Holds at most one parsed document: none before the first load and after a failed one.
class TXMLDocument
{
public:
    TXMLDocument();
    ~TXMLDocument();
    TXMLDocument(const TXMLDocument &) = delete;
    TXMLDocument &operator=(const TXMLDocument &) = delete;

    bool HasDocument() const noexcept { return FContent != nullptr; }
    TXmlNode DocumentElement() const;

    // Parses the stream's whole content, whatever its position, replacing the document
    // held so far. A parse failure, or more than MaxDocumentNodes nodes, leaves no
    // document and raises ERavelinError with the reason, the line number and the start
    // of that line. The root element's subtree is kept in a compact form of its own,
    // without attributes, which nothing reads.
    void LoadFromStream(TMemoryStream &stream);
    void Clear() noexcept;

private:
    std::unique_ptr<const TXmlContent> FContent;
};
