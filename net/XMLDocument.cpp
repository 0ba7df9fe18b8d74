#include "net/XMLDocument.h"

#include "common/RavelinError.h"
#include "net/ConvertStreamToUtf8.h"

#include <QScopedValueRollback>
#include <QStringDecoder>

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <iconv.h>
#include <limits>
#include <optional>
#include <unordered_map>

using namespace Qt::StringLiterals;

// A loaded document's nodes, in document order, with their links, names and values.
struct TXmlNodeRecord
{
    quint32 FirstChild;
    quint32 NextSibling;
    quint32 ValueStart; // in Values
    quint32 ValueLength;
    quint32 Name; // in ElementNames, for an element or a processing instruction
    TXmlNode::TKind Kind;
};

struct TXmlName
{
    quint32 LocalNameStart; // in NameTexts
    quint32 LocalNameLength;
    quint32 Uri; // in Uris
    QString NodeName; // shared by every node of that name
};

struct TXmlContent
{
    std::vector<TXmlNodeRecord> Nodes; // the root element first
    std::vector<TXmlName> ElementNames;
    QByteArray NameTexts;
    std::vector<QByteArray> Uris;
    QByteArray Values;
};

namespace {

// Never NOENT, DTDLOAD, DTDATTR, DTDVALID, HUGE, NOBLANKS or NOCDATA: entities stay
// unexpanded, no DTD is read, the parser's size and depth limits hold, and white space
// and CDATA sections are dealt with by the document itself.
constexpr int ParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

constexpr int LineStartLength = 40;

// QString::fromUtf8 drops a leading U+FEFF, which in a name or a text is content.
QString FromUtf8KeepingMark(QByteArrayView text)
{
    if (!text.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(text);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(text);
}

QString FromXmlChars(const xmlChar *text)
{
    return FromUtf8KeepingMark(QByteArrayView(reinterpret_cast<const char *>(text)));
}

xmlParserInputPtr RefuseExternalEntity(const char *, const char *, xmlParserCtxtPtr)
{
    return nullptr;
}

// The loader is process-wide: no document read by this program may reach a file or
// the network through it.
void InstallParserGuards()
{
    static const bool installed = [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(RefuseExternalEntity);
        return true;
    }();
    (void)installed;
}

struct TParseError
{
    QString Reason;
    int Line = 0; // 0: not known yet
    bool Fatal = false;
    int ParserLine = 0; // where the parser was when the error came
};

// What one parse on this thread has reported so far; reached from libxml2's callbacks.
struct TParseState
{
    xmlParserCtxtPtr Context = nullptr;
    std::optional<TParseError> Error;
    bool Refused = false;

    // libxml2 reports running out of memory as an ordinary error and may hand back the
    // part of the document read so far as well formed; such a document is no answer.
    bool OutOfMemory = false;

    int CurrentLine() const
    {
        return Context != nullptr && Context->input != nullptr ? Context->input->line : 0;
    }

    // Keeps the first error; a fatal one replaces an earlier recoverable one, since the
    // fatal one is why the document fails. Errors from outside the context (encoding)
    // carry no line: the next report that has one tells where the input broke off.
    void Record(QString reason, int line, bool fatal)
    {
        if (Error && Error->Line == 0)
            Error->Line = line;
        if (Error && (Error->Fatal || !fatal))
            return;
        Error = TParseError { std::move(reason), line, fatal, CurrentLine() };
    }

    void Refuse(QString reason)
    {
        Error.reset();
        Record(std::move(reason), CurrentLine(), true);
        Refused = true;
        xmlStopParser(Context);
    }
};

thread_local TParseState *CurrentParse = nullptr;

void OnStructuredError(void *, xmlErrorPtr error)
{
    if (CurrentParse == nullptr || error == nullptr || error->level < XML_ERR_ERROR)
        return;
    const bool outOfMemory = error->code == XML_ERR_NO_MEMORY;
    CurrentParse->OutOfMemory = CurrentParse->OutOfMemory || outOfMemory;
    CurrentParse->Record(QString::fromUtf8(error->message), error->line,
        error->level == XML_ERR_FATAL || outOfMemory);
}

// Entity declarations are what billion-laughs and quadratic blow-up documents are made
// of; geocoder answers carry none, so the parse stops at the first one, before any
// expansion.
void OnEntityDecl(void *, const xmlChar *name, int, const xmlChar *, const xmlChar *, xmlChar *)
{
    CurrentParse->Refuse(
        u"Entity '%1' is declared; documents that declare entities are not accepted"_s.arg(
            FromXmlChars(name)));
}

void OnUnparsedEntityDecl(
    void *context, const xmlChar *name, const xmlChar *, const xmlChar *, const xmlChar *)
{
    OnEntityDecl(context, name, 0, nullptr, nullptr, nullptr);
}

// Reached for a reference to an entity that a DTD outside the document might declare;
// such a document cannot be read as written.
void OnReference(void *, const xmlChar *name)
{
    if (CurrentParse->Refused)
        return;
    CurrentParse->Refuse(u"Entity '%1' not defined"_s.arg(FromXmlChars(name)));
}

// Routes the parser's reports to the state for the duration of one parse. Encoding
// errors bypass the context's handler and would otherwise go to stderr.
class TParseScope
{
public:
    explicit TParseScope(TParseState &state)
        : FPreviousParse(CurrentParse)
        , FPreviousHandler(xmlStructuredError)
        , FPreviousHandlerContext(xmlStructuredErrorContext)
    {
        CurrentParse = &state;
        xmlSetStructuredErrorFunc(nullptr, OnStructuredError);
    }
    ~TParseScope()
    {
        xmlSetStructuredErrorFunc(FPreviousHandlerContext, FPreviousHandler);
        CurrentParse = FPreviousParse;
    }
    TParseScope(const TParseScope &) = delete;
    TParseScope &operator=(const TParseScope &) = delete;

private:
    TParseState *FPreviousParse;
    xmlStructuredErrorFunc FPreviousHandler;
    void *FPreviousHandlerContext;
};

// libxml2 before 2.11 keeps an iconv encoding handler whose name it could not copy
// (memory ran out), and then never closes it, since it takes a handler without a name for
// one of its own. Such a handler belongs to its input alone, so it is closed here.
void CloseNamelessEncoders(xmlParserCtxtPtr context) noexcept
{
#if defined(LIBXML_ICONV_ENABLED) && LIBXML_VERSION < 21100
    const auto close = [](iconv_t converter) {
        if (converter != nullptr && converter != reinterpret_cast<iconv_t>(-1))
            iconv_close(converter);
    };
    for (int i = 0; i < context->inputNr; ++i) {
        xmlParserInputBufferPtr buffer
            = context->inputTab[i] != nullptr ? context->inputTab[i]->buf : nullptr;
        xmlCharEncodingHandlerPtr encoder = buffer != nullptr ? buffer->encoder : nullptr;
        if (encoder == nullptr || encoder->name != nullptr)
            continue;
        close(encoder->iconv_in);
        close(encoder->iconv_out);
        xmlFree(encoder);
        buffer->encoder = nullptr;
    }
#else
    (void)context;
#endif
}

struct TFreeDoc
{
    void operator()(xmlDoc *doc) const noexcept { xmlFreeDoc(doc); }
};

struct TFreeParserContext
{
    void operator()(xmlParserCtxtPtr context) const noexcept
    {
        CloseNamelessEncoders(context);
        xmlFreeParserCtxt(context);
    }
};

// Line number line (from 1) of the text, without its line feed; empty past the end.
template<typename TText>
TText NthLine(const TText &text, int line, typename TText::value_type lineFeed)
{
    qsizetype begin = 0;
    for (int i = 1; i < line; ++i) {
        const qsizetype found = text.indexOf(lineFeed, begin);
        if (found < 0)
            return TText();
        begin = found + 1;
    }
    const qsizetype end = text.indexOf(lineFeed, begin);
    return text.mid(begin, end < 0 ? -1 : end - begin);
}

// The first characters of one line of the input, decoded as the document is.
QString LineStart(const QByteArray &input, int line)
{
    if (line < 1)
        return QString();
    QString text;
    const auto wide = QStringConverter::encodingForData(input, u'<');
    if (wide && *wide != QStringConverter::Utf8) {
        QStringDecoder decoder(*wide);
        text = NthLine(QString(decoder.decode(input)), line, QChar(u'\n'));
    } else {
        const QByteArray bytes = NthLine(input, line, '\n');
        const QByteArray encoding = DeclaredEncoding(input).toLower();
        text = QString::fromUtf8(bytes);
        if (!encoding.isEmpty() && encoding != "utf-8" && encoding != "utf8") {
            try {
                text = QString::fromUtf8(ConvertCodepageToUtf8(bytes, encoding));
            } catch (const ERavelinError &) {
                // An encoding the system does not know: the line as UTF-8 is the best guess.
            }
        }
    }
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const qsizetype carriageReturn = text.indexOf(u'\r');
    if (carriageReturn >= 0)
        text.truncate(carriageReturn);
    qsizetype end = 0;
    for (int count = 0; end < text.size() && count < LineStartLength; ++count)
        end += text[end].isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
    text.truncate(end);
    return text;
}

QString FormatParseError(const TParseError &error, const QByteArray &input)
{
    const int line = error.Line > 0 ? error.Line : error.ParserLine;
    QString reason = error.Reason;
    while (reason.endsWith(u'\n') || reason.endsWith(u'\r'))
        reason.chop(1);
    return reason + u"\r\n"_s + u"Line"_s + u": "_s + QString::number(line) + u"\r\n"_s
        + LineStart(input, line);
}

bool IsBlank(QByteArrayView text)
{
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

constexpr quint32 NoNode = std::numeric_limits<quint32>::max();

// Builds the root element's subtree from the parser's events, as libxml2's own tree
// builder would (adjacent text merges into one node, and so do adjacent CDATA sections),
// with text made only of white space dropped as soon as it is complete.
class TContentBuilder
{
public:
    explicit TContentBuilder(TParseState &state)
        : FState(state)
    { }

    std::unique_ptr<TXmlContent> Content { std::make_unique<TXmlContent>() };

    bool HasRoot() const noexcept { return !Content->Nodes.empty(); }

    // Room for what an input of that size can hold, taken at once so that nothing is
    // copied as the document grows. Pages that are never written cost address space only.
    void Reserve(qsizetype inputSize)
    {
        // No node takes less than two bytes of input ("<a/>x<a/>x").
        Content->Nodes.reserve(static_cast<size_t>(std::min(MaxDocumentNodes, inputSize / 2 + 1)));
        Content->Values.reserve(inputSize);
    }

    void StartElement(const xmlChar *localName, const xmlChar *prefix, const xmlChar *uri)
    {
        if (FRootDone)
            return;
        CloseText();
        const quint32 node = Add(TXmlNode::TKind::Element, ElementName(localName, prefix, uri));
        if (node != NoNode)
            FOpen.push_back({ node, NoNode });
    }

    void EndElement()
    {
        if (FOpen.empty())
            return;
        CloseText();
        FOpen.pop_back();
        FRootDone = FOpen.empty();
    }

    void Characters(const xmlChar *text, int length)
    {
        if (FOpen.empty() || length <= 0)
            return;
        if (FText == NoNode) {
            FTextBefore = FOpen.back().LastChild;
            FText = Add(TXmlNode::TKind::Text, NoName);
            if (FText == NoNode)
                return;
        }
        AppendValue(FText, reinterpret_cast<const char *>(text), length);
    }

    void CDataSection(const xmlChar *text, int length)
    {
        if (FOpen.empty())
            return;
        // Merged only with a section right before it, not with one that blank text
        // stood between.
        const quint32 last = FText == NoNode ? FOpen.back().LastChild : FText;
        CloseText();
        quint32 node = last;
        if (last == NoNode || Content->Nodes[last].Kind != TXmlNode::TKind::CDataSection) {
            node = Add(TXmlNode::TKind::CDataSection, NoName);
            if (node == NoNode)
                return;
        }
        AppendValue(node, reinterpret_cast<const char *>(text), length);
    }

    void Comment(const xmlChar *text)
    {
        if (FOpen.empty())
            return;
        CloseText();
        const quint32 node = Add(TXmlNode::TKind::Comment, NoName);
        if (node != NoNode && text != nullptr)
            AppendValue(node, reinterpret_cast<const char *>(text),
                static_cast<qsizetype>(std::strlen(reinterpret_cast<const char *>(text))));
    }

    void ProcessingInstruction(const xmlChar *target, const xmlChar *data)
    {
        if (FOpen.empty())
            return;
        CloseText();
        const quint32 node
            = Add(TXmlNode::TKind::ProcessingInstruction, ElementName(target, nullptr, nullptr));
        if (node != NoNode && data != nullptr)
            AppendValue(node, reinterpret_cast<const char *>(data),
                static_cast<qsizetype>(std::strlen(reinterpret_cast<const char *>(data))));
    }

private:
    static constexpr quint32 NoName = NoNode;

    struct TOpenElement
    {
        quint32 Node;
        quint32 LastChild;
    };

    struct TNameKey
    {
        const xmlChar *LocalName;
        const xmlChar *Prefix;
        const xmlChar *Uri;
        bool operator==(const TNameKey &) const = default;
    };
    struct TNameKeyHash
    {
        size_t operator()(const TNameKey &key) const noexcept
        {
            const std::hash<const void *> hash;
            return hash(key.LocalName) ^ (hash(key.Prefix) * 31) ^ (hash(key.Uri) * 131);
        }
    };

    // The parser hands over names from its dictionary, so one name is one pointer for the
    // whole parse.
    quint32 ElementName(const xmlChar *localName, const xmlChar *prefix, const xmlChar *uri)
    {
        const TNameKey key { localName, prefix, uri };
        const auto found = FNameOf.find(key);
        if (found != FNameOf.end())
            return found->second;

        const auto text = [](const xmlChar *chars) {
            return QByteArrayView(reinterpret_cast<const char *>(chars));
        };
        TXmlName name;
        QByteArray local = text(localName).toByteArray();
        if (prefix != nullptr && uri == nullptr) {
            // A prefix without a declaration stays part of the name, as libxml2 keeps it.
            local = text(prefix).toByteArray() + ':' + local;
            prefix = nullptr;
        }
        name.LocalNameStart = static_cast<quint32>(Content->NameTexts.size());
        name.LocalNameLength = static_cast<quint32>(local.size());
        Content->NameTexts.append(local);
        name.NodeName = prefix != nullptr
            ? FromXmlChars(prefix) + u':' + FromXmlChars(localName)
            : FromXmlChars(reinterpret_cast<const xmlChar *>(local.constData()));
        name.Uri = uri != nullptr ? UriIndex(text(uri)) : NoName;
        Content->ElementNames.push_back(std::move(name));
        const auto index = static_cast<quint32>(Content->ElementNames.size() - 1);
        FNameOf.emplace(key, index);
        return index;
    }

    quint32 UriIndex(QByteArrayView uri)
    {
        for (size_t i = 0; i < Content->Uris.size(); ++i) {
            if (Content->Uris[i] == uri)
                return static_cast<quint32>(i);
        }
        Content->Uris.push_back(uri.toByteArray());
        return static_cast<quint32>(Content->Uris.size() - 1);
    }

    // The new node as the last child of the open element (or as the root); NoNode when
    // the budget is spent, which stops the parse.
    quint32 Add(TXmlNode::TKind kind, quint32 name)
    {
        std::vector<TXmlNodeRecord> &nodes = Content->Nodes;
        if (static_cast<qsizetype>(nodes.size()) >= MaxDocumentNodes) {
            FState.Refuse(u"The answer has more than %1 nodes"_s.arg(MaxDocumentNodes));
            return NoNode;
        }
        const auto node = static_cast<quint32>(nodes.size());
        nodes.push_back(
            { NoNode, NoNode, static_cast<quint32>(Content->Values.size()), 0, name, kind });
        if (!FOpen.empty()) {
            TOpenElement &parent = FOpen.back();
            if (parent.LastChild == NoNode)
                nodes[parent.Node].FirstChild = node;
            else
                nodes[parent.LastChild].NextSibling = node;
            parent.LastChild = node;
        }
        return node;
    }

    // Values are written one node at a time, so each one's bytes lie together.
    void AppendValue(quint32 node, const char *text, qsizetype length)
    {
        Content->Values.append(text, length);
        Content->Nodes[node].ValueLength += static_cast<quint32>(length);
    }

    // The text being gathered is complete; blank text is dropped, and it is the last node.
    void CloseText()
    {
        if (FText == NoNode)
            return;
        TXmlNodeRecord &text = Content->Nodes[FText];
        if (IsBlank(QByteArrayView(Content->Values).sliced(text.ValueStart, text.ValueLength))) {
            Content->Values.truncate(text.ValueStart);
            Content->Nodes.pop_back();
            TOpenElement &parent = FOpen.back();
            parent.LastChild = FTextBefore;
            if (FTextBefore == NoNode)
                Content->Nodes[parent.Node].FirstChild = NoNode;
            else
                Content->Nodes[FTextBefore].NextSibling = NoNode;
        }
        FText = NoNode;
    }

    TParseState &FState;
    std::vector<TOpenElement> FOpen;
    std::unordered_map<TNameKey, quint32, TNameKeyHash> FNameOf;
    quint32 FText = NoNode; // the text node being gathered
    quint32 FTextBefore = NoNode; // its sibling before it
    bool FRootDone = false;
};

thread_local TContentBuilder *CurrentBuilder = nullptr;

// Hands the parser the stream's bytes a piece at a time.
struct TInputReader
{
    const char *Next;
    qsizetype Left;

    static int Read(void *context, char *buffer, int length) noexcept
    {
        auto &reader = *static_cast<TInputReader *>(context);
        const auto count = static_cast<int>(std::min<qsizetype>(length, reader.Left));
        std::memcpy(buffer, reader.Next, static_cast<size_t>(count));
        reader.Next += count;
        reader.Left -= count;
        return count;
    }
};

// The builder's own allocations may fail in the middle of libxml2's frames, which no
// exception may cross: the parse is stopped and reported as out of memory instead.
template<typename TStep> void Build(TStep &&step) noexcept
{
    if (CurrentBuilder == nullptr || CurrentParse->Refused || CurrentParse->OutOfMemory)
        return;
    try {
        step(*CurrentBuilder);
    } catch (const std::bad_alloc &) {
        CurrentParse->OutOfMemory = true;
        xmlStopParser(CurrentParse->Context);
    }
}

void OnStartElement(void *, const xmlChar *localName, const xmlChar *prefix, const xmlChar *uri,
    int, const xmlChar **, int, int, const xmlChar **)
{
    Build([&](TContentBuilder &builder) { builder.StartElement(localName, prefix, uri); });
}

void OnEndElement(void *, const xmlChar *, const xmlChar *, const xmlChar *)
{
    Build([](TContentBuilder &builder) { builder.EndElement(); });
}

void OnCharacters(void *, const xmlChar *text, int length)
{
    Build([&](TContentBuilder &builder) { builder.Characters(text, length); });
}

void OnCDataBlock(void *, const xmlChar *text, int length)
{
    Build([&](TContentBuilder &builder) { builder.CDataSection(text, length); });
}

void OnComment(void *, const xmlChar *text)
{
    Build([&](TContentBuilder &builder) { builder.Comment(text); });
}

void OnProcessingInstruction(void *, const xmlChar *target, const xmlChar *data)
{
    Build([&](TContentBuilder &builder) { builder.ProcessingInstruction(target, data); });
}

const QString TextName = u"#text"_s;
const QString CDataSectionName = u"#cdata-section"_s;
const QString CommentName = u"#comment"_s;

} // namespace

TXmlNode TXmlNode::At(quint32 index) const noexcept
{
    return index == NoNode ? TXmlNode() : TXmlNode(FContent, index);
}

TXmlNode::TKind TXmlNode::Kind() const
{
    return FContent->Nodes[FIndex].Kind;
}

QString TXmlNode::NodeName() const
{
    const TXmlNodeRecord &node = FContent->Nodes[FIndex];
    switch (node.Kind) {
    case TKind::Element:
    case TKind::ProcessingInstruction:
        return FContent->ElementNames[node.Name].NodeName;
    case TKind::Text:
        return TextName;
    case TKind::CDataSection:
        return CDataSectionName;
    case TKind::Comment:
        return CommentName;
    }
    return QString();
}

QString TXmlNode::LocalName() const
{
    return Kind() == TKind::Element ? QString::fromUtf8(LocalNameUtf8()) : QString();
}

QString TXmlNode::NamespaceURI() const
{
    return QString::fromUtf8(NamespaceURIUtf8());
}

QByteArrayView TXmlNode::LocalNameUtf8() const
{
    const TXmlNodeRecord &node = FContent->Nodes[FIndex];
    if (node.Kind != TKind::Element)
        return QByteArrayView();
    const TXmlName &name = FContent->ElementNames[node.Name];
    return QByteArrayView(FContent->NameTexts).sliced(name.LocalNameStart, name.LocalNameLength);
}

QByteArrayView TXmlNode::NamespaceURIUtf8() const
{
    const TXmlNodeRecord &node = FContent->Nodes[FIndex];
    if (node.Kind != TKind::Element)
        return QByteArrayView();
    const quint32 uri = FContent->ElementNames[node.Name].Uri;
    return uri == NoNode ? QByteArrayView() : QByteArrayView(FContent->Uris[uri]);
}

QString TXmlNode::NodeValue() const
{
    return FromUtf8KeepingMark(ValueUtf8());
}

QByteArrayView TXmlNode::ValueUtf8() const
{
    const TXmlNodeRecord &node = FContent->Nodes[FIndex];
    if (node.Kind == TKind::Element)
        return QByteArrayView();
    return QByteArrayView(FContent->Values).sliced(node.ValueStart, node.ValueLength);
}

std::vector<TXmlNode> TXmlNode::ChildNodes() const
{
    std::vector<TXmlNode> children;
    for (TXmlNode child = FirstChild(); !child.IsNull(); child = child.NextSibling())
        children.push_back(child);
    return children;
}

TXmlNode TXmlNode::FirstChild() const
{
    if (FContent == nullptr)
        return TXmlNode();
    return At(FContent->Nodes[FIndex].FirstChild);
}

TXmlNode TXmlNode::NextSibling() const
{
    if (FContent == nullptr)
        return TXmlNode();
    return At(FContent->Nodes[FIndex].NextSibling);
}

bool TXmlNode::IsTextElement() const
{
    const TXmlNode child = FirstChild();
    return !child.IsNull() && child.Kind() == TKind::Text && child.NextSibling().IsNull();
}

QString TXmlNode::Text() const
{
    return FromUtf8KeepingMark(TextUtf8());
}

QByteArrayView TXmlNode::TextUtf8() const
{
    if (Kind() != TKind::Element)
        return ValueUtf8();
    const TXmlNode child = FirstChild();
    if (child.IsNull())
        return QByteArrayView();
    if (child.NextSibling().IsNull()
        && (child.Kind() == TKind::Text || child.Kind() == TKind::CDataSection))
        return child.ValueUtf8();
    throw ERavelinError(u"Element does not contain a single text node"_s);
}

TXMLDocument::TXMLDocument() = default;
TXMLDocument::~TXMLDocument() = default;

TXmlNode TXMLDocument::DocumentElement() const
{
    return FContent ? TXmlNode(FContent.get(), 0) : TXmlNode();
}

void TXMLDocument::Clear() noexcept
{
    FContent.reset();
}

void TXMLDocument::LoadFromStream(TMemoryStream &stream)
{
    InstallParserGuards();
    FContent.reset();

    const QByteArray &input = stream.Bytes();
    if (input.size() > INT_MAX)
        throw ERavelinError(u"The document is too large to be read"_s);
    TParseState state;
    // From the context's creation on, which reports a failure of its own.
    const TParseScope scope(state);
    const std::unique_ptr<xmlParserCtxt, TFreeParserContext> context(xmlNewParserCtxt());
    if (!context || context->sax == nullptr)
        throw ERavelinError(u"The XML parser could not be created"_s);
    xmlSAXHandler *sax = context->sax;
    sax->serror = OnStructuredError;
    sax->entityDecl = OnEntityDecl;
    sax->unparsedEntityDecl = OnUnparsedEntityDecl;
    sax->reference = OnReference;
    // The document's own tree instead of libxml2's: a tenth of the memory per node. The
    // two text handlers stay one, so that the parser keeps every blank for the builder.
    sax->startElementNs = OnStartElement;
    sax->endElementNs = OnEndElement;
    sax->characters = OnCharacters;
    sax->ignorableWhitespace = OnCharacters;
    sax->cdataBlock = OnCDataBlock;
    sax->comment = OnComment;
    sax->processingInstruction = OnProcessingInstruction;

    state.Context = context.get();
    TContentBuilder builder(state);
    const QScopedValueRollback building(CurrentBuilder, &builder);
    builder.Reserve(input.size());
    // Read in pieces, so that libxml2 keeps no copy of the whole answer beside the stream.
    // Its document is an empty shell here: it only carries a DOCTYPE, if any.
    TInputReader reader { input.constData(), input.size() };
    const std::unique_ptr<xmlDoc, TFreeDoc> shell(xmlCtxtReadIO(
        context.get(), TInputReader::Read, nullptr, &reader, nullptr, nullptr, ParseOptions));
    if (!shell || !builder.HasRoot() || state.Refused || state.OutOfMemory
        || context->errNo == XML_ERR_NO_MEMORY || !context->wellFormed) {
        const TParseError error
            = state.Error.value_or(TParseError { u"The document could not be read"_s, 1, true, 1 });
        throw ERavelinError(FormatParseError(error, input));
    }
    FContent = std::move(builder.Content);
}
