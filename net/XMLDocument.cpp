#include "net/XMLDocument.h"

#include "common/RavelinError.h"
#include "net/ConvertStreamToUtf8.h"

#include <QStringDecoder>

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <iconv.h>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Never NOENT, DTDLOAD, DTDATTR, DTDVALID, HUGE, NOBLANKS or NOCDATA: entities stay
// unexpanded, no DTD is read, the parser's size and depth limits hold, and white space
// and CDATA sections are dealt with by the document itself.
constexpr int ParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

constexpr int LineStartLength = 40;

// QString::fromUtf8 drops a leading U+FEFF, which in a name or a text is content.
QString FromXmlChars(const xmlChar *text)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(reinterpret_cast<const char *>(text)));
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

bool IsBlank(const xmlChar *text)
{
    if (text == nullptr)
        return true;
    for (; *text != 0; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n')
            return false;
    }
    return true;
}

// The node after this one in document order within the subtree of root, skipping the
// node's own children unless descend is set.
xmlNode *NextInSubtree(xmlNode *node, const xmlNode *root, bool descend)
{
    if (descend && node->type == XML_ELEMENT_NODE && node->children != nullptr)
        return node->children;
    for (; node != root; node = node->parent) {
        if (node->next != nullptr)
            return node->next;
    }
    return nullptr;
}

// Text made only of white space is no part of the document as the program reads it.
// libxml2's NOBLANKS is a guess that keeps such text in places, so it is removed here.
void RemoveBlankText(xmlNode *root)
{
    for (xmlNode *node = root; node != nullptr;) {
        if (node->type == XML_TEXT_NODE && IsBlank(node->content)) {
            xmlNode *next = NextInSubtree(node, root, false);
            xmlUnlinkNode(node);
            xmlFreeNode(node);
            node = next;
        } else {
            node = NextInSubtree(node, root, true);
        }
    }
}

bool IsDomChild(const xmlNode *node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return true;
    default:
        return false;
    }
}

xmlNode *FirstDomSibling(xmlNode *node)
{
    while (node != nullptr && !IsDomChild(node))
        node = node->next;
    return node;
}

} // namespace

TXmlNode::TKind TXmlNode::Kind() const
{
    switch (FNode->type) {
    case XML_TEXT_NODE:
        return TKind::Text;
    case XML_CDATA_SECTION_NODE:
        return TKind::CDataSection;
    case XML_COMMENT_NODE:
        return TKind::Comment;
    case XML_PI_NODE:
        return TKind::ProcessingInstruction;
    default:
        return TKind::Element;
    }
}

QString TXmlNode::NodeName() const
{
    switch (Kind()) {
    case TKind::Element:
        if (FNode->ns != nullptr && FNode->ns->prefix != nullptr)
            return FromXmlChars(FNode->ns->prefix) + u':' + FromXmlChars(FNode->name);
        return FromXmlChars(FNode->name);
    case TKind::Text:
        return u"#text"_s;
    case TKind::CDataSection:
        return u"#cdata-section"_s;
    case TKind::Comment:
        return u"#comment"_s;
    case TKind::ProcessingInstruction:
        return FromXmlChars(FNode->name);
    }
    return QString();
}

QString TXmlNode::LocalName() const
{
    return Kind() == TKind::Element ? FromXmlChars(FNode->name) : QString();
}

QString TXmlNode::NamespaceURI() const
{
    return Kind() == TKind::Element && FNode->ns != nullptr ? FromXmlChars(FNode->ns->href)
                                                            : QString();
}

QByteArrayView TXmlNode::LocalNameUtf8() const
{
    return Kind() == TKind::Element ? QByteArrayView(reinterpret_cast<const char *>(FNode->name))
                                    : QByteArrayView();
}

QByteArrayView TXmlNode::NamespaceURIUtf8() const
{
    return Kind() == TKind::Element && FNode->ns != nullptr
        ? QByteArrayView(reinterpret_cast<const char *>(FNode->ns->href))
        : QByteArrayView();
}

QString TXmlNode::NodeValue() const
{
    return Kind() == TKind::Element ? QString() : FromXmlChars(FNode->content);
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
    if (FNode == nullptr || FNode->type != XML_ELEMENT_NODE)
        return TXmlNode();
    return TXmlNode(FirstDomSibling(FNode->children));
}

TXmlNode TXmlNode::NextSibling() const
{
    return FNode == nullptr ? TXmlNode() : TXmlNode(FirstDomSibling(FNode->next));
}

bool TXmlNode::IsTextElement() const
{
    const TXmlNode child = FirstChild();
    return !child.IsNull() && child.Kind() == TKind::Text && child.NextSibling().IsNull();
}

QString TXmlNode::Text() const
{
    if (Kind() != TKind::Element)
        return NodeValue();
    const TXmlNode child = FirstChild();
    if (child.IsNull())
        return QString();
    if (child.NextSibling().IsNull()
        && (child.Kind() == TKind::Text || child.Kind() == TKind::CDataSection))
        return child.NodeValue();
    throw ERavelinError(u"Element does not contain a single text node"_s);
}

TXMLDocument::TXMLDocument() = default;
TXMLDocument::~TXMLDocument() = default;

void TXMLDocument::TFreeDoc::operator()(_xmlDoc *doc) const noexcept
{
    xmlFreeDoc(doc);
}

TXmlNode TXMLDocument::DocumentElement() const
{
    return FDocument ? TXmlNode(xmlDocGetRootElement(FDocument.get())) : TXmlNode();
}

void TXMLDocument::Clear() noexcept
{
    FDocument.reset();
}

void TXMLDocument::LoadFromStream(TMemoryStream &stream)
{
    InstallParserGuards();
    FDocument.reset();

    const QByteArray &input = stream.Bytes();
    if (input.size() > INT_MAX)
        throw ERavelinError(u"The document is too large to be read"_s);
    TParseState state;
    // From the context's creation on, which reports a failure of its own.
    const TParseScope scope(state);
    const std::unique_ptr<xmlParserCtxt, TFreeParserContext> context(xmlNewParserCtxt());
    if (!context || context->sax == nullptr)
        throw ERavelinError(u"The XML parser could not be created"_s);
    context->sax->serror = OnStructuredError;
    context->sax->entityDecl = OnEntityDecl;
    context->sax->unparsedEntityDecl = OnUnparsedEntityDecl;
    context->sax->reference = OnReference;

    state.Context = context.get();
    std::unique_ptr<_xmlDoc, TFreeDoc> document(xmlCtxtReadMemory(context.get(), input.constData(),
        static_cast<int>(input.size()), nullptr, nullptr, ParseOptions));
    xmlNode *root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    if (root == nullptr || state.Refused || state.OutOfMemory || context->errNo == XML_ERR_NO_MEMORY
        || !context->wellFormed) {
        const TParseError error
            = state.Error.value_or(TParseError { u"The document could not be read"_s, 1, true, 1 });
        throw ERavelinError(FormatParseError(error, input));
    }
    RemoveBlankText(root);
    FDocument = std::move(document);
}
