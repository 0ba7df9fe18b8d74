// A geocoder answer from the bytes on the wire to what the window shows: re-encoding,
// the XML load, the reverse tree and the places of a search.

#include "common/RavelinError.h"
#include "features/reverse/XmlTree.h"
#include "features/search/Places.h"
#include "fuzz/FuzzRequire.h"
#include "net/ConvertStreamToUtf8.h"
#include "net/XMLDocument.h"

#include <cstdint>

namespace {

// A document to load before every input, so that a failed load shows whether it
// leaves the document empty, as it must.
const QByteArray PreviousAnswer = QByteArrayLiteral(
    "<kml><Response><Placemark><address>a</address><Point><coordinates>1,2</coordinates>"
    "</Point></Placemark></Response></kml>");

bool IsXmlBlank(const QString &text)
{
    for (const QChar c : text) {
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n')
            return false;
    }
    return true;
}

// White-space text is removed at load; nothing else of the tree may go missing.
void CheckLoadedDocument(const TXMLDocument &document)
{
    FUZZ_REQUIRE(document.HasDocument());
    const TXmlNode root = document.DocumentElement();
    FUZZ_REQUIRE(!root.IsNull() && root.Kind() == TXmlNode::TKind::Element);
    std::vector<TXmlNode> pending { root };
    while (!pending.empty()) {
        const TXmlNode node = pending.back();
        pending.pop_back();
        if (node.Kind() == TXmlNode::TKind::Text)
            FUZZ_REQUIRE(!IsXmlBlank(node.NodeValue()));
        for (TXmlNode child = node.FirstChild(); !child.IsNull(); child = child.NextSibling())
            pending.push_back(child);
    }
}

void CheckTree(const TXmlTree &tree)
{
    for (qsizetype i = 0; i < qsizetype(tree.Items.size()); ++i) {
        const qsizetype parent = tree.Items[size_t(i)].Parent;
        FUZZ_REQUIRE(i == 0 ? parent == -1 : parent >= 0 && parent < i);
    }
    if (tree.Error) {
        FUZZ_REQUIRE(tree.Expanded.empty() && tree.Selected == -1 && tree.StatusText.isEmpty());
    } else {
        FUZZ_REQUIRE(!tree.Items.empty() && tree.Selected == 0);
        FUZZ_REQUIRE(tree.Expanded.size() == (tree.Items.size() > 1 ? 2u : 1u));
    }
}

void CheckPlaces(const TXMLDocument &document)
{
    try {
        for (const auto &point : ReadPlaces(document))
            FUZZ_REQUIRE(point && point->Latitude != -1 && point->Longitude != -1);
    } catch (const ERavelinError &) {
        // An address or coordinates element that holds more than one text.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    TMemoryStream previous;
    previous.Assign(PreviousAnswer);
    TXMLDocument document;
    document.LoadFromStream(previous);

    TMemoryStream stream;
    stream.Assign(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    ConvertStreamToUtf8(stream);
    FUZZ_REQUIRE(stream.Position() == stream.Size());
    try {
        document.LoadFromStream(stream);
    } catch (const ERavelinError &error) {
        FUZZ_REQUIRE(!document.HasDocument() && !error.Message().isEmpty());
        FUZZ_REQUIRE(BuildXmlTree(document).Items.empty() && ReadPlaces(document).empty());
        return 0;
    }
    CheckLoadedDocument(document);
    CheckTree(BuildXmlTree(document));
    CheckPlaces(document);
    return 0;
}
