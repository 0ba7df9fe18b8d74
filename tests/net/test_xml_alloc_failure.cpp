// The XML layer when memory runs out: every allocation that libxml2 makes during one
// load is made to fail in turn, one per run, until a run needs fewer allocations than
// the one that would fail. Every run must either give the whole document or raise the
// load error and leave no document, and must give back every block it took.

#include "common/RavelinError.h"
#include "features/reverse/XmlTree.h"
#include "features/search/Places.h"
#include "net/ConvertStreamToUtf8.h"
#include "net/XMLDocument.h"
#include "tests/support/TestData.h"

#include <QTest>

#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>

#include <cstdlib>
#include <cstring>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Blocks carry their size in front, so that realloc and the count of live blocks need
// no table of their own.
struct alignas(std::max_align_t) TBlockHeader
{
    std::size_t Size;
};

qint64 LiveBlocks = 0;
qint64 Allocations = 0; // of the current run
qint64 FailAt = 0; // the allocation of the run that fails; 0: none
bool FailureHit = false;

bool ShouldFail()
{
    ++Allocations;
    if (FailAt == 0 || Allocations != FailAt)
        return false;
    FailureHit = true;
    return true;
}

void *UserPointer(TBlockHeader *block)
{
    return block + 1;
}

TBlockHeader *BlockOf(void *pointer)
{
    return static_cast<TBlockHeader *>(pointer) - 1;
}

void *DrillMalloc(std::size_t size)
{
    if (ShouldFail())
        return nullptr;
    auto *block = static_cast<TBlockHeader *>(std::malloc(sizeof(TBlockHeader) + size));
    if (block == nullptr)
        return nullptr;
    block->Size = size;
    ++LiveBlocks;
    return UserPointer(block);
}

void DrillFree(void *pointer)
{
    if (pointer == nullptr)
        return;
    --LiveBlocks;
    std::free(BlockOf(pointer));
}

void *DrillRealloc(void *pointer, std::size_t size)
{
    if (pointer == nullptr)
        return DrillMalloc(size);
    if (ShouldFail())
        return nullptr;
    auto *block
        = static_cast<TBlockHeader *>(std::realloc(BlockOf(pointer), sizeof(TBlockHeader) + size));
    if (block == nullptr)
        return nullptr;
    block->Size = size;
    return UserPointer(block);
}

char *DrillStrdup(const char *text)
{
    const std::size_t size = std::strlen(text) + 1;
    void *copy = DrillMalloc(size);
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return static_cast<char *>(copy);
}

// What the program makes of a loaded answer: the tree items and the places.
QStringList Reading(const TXMLDocument &document)
{
    QStringList reading;
    const TXmlTree tree = BuildXmlTree(document);
    for (const TXmlTreeItem &item : tree.Items)
        reading << QString::number(item.Parent) + u' ' + item.Label;
    reading << u"status: "_s + tree.StatusText;
    try {
        for (const auto &point : ReadPlaces(document))
            reading << point->Address + u' ' + QString::number(point->Latitude, 'f', 6) + u','
                    + QString::number(point->Longitude, 'f', 6);
    } catch (const ERavelinError &error) {
        reading << u"places: "_s + error.Message();
    }
    return reading;
}

// Loads the answer as the program does; the error text, or none when it loads.
std::optional<QString> Load(TXMLDocument &document, const QByteArray &answer)
{
    TMemoryStream stream;
    stream.Assign(answer);
    ConvertStreamToUtf8(stream);
    try {
        document.LoadFromStream(stream);
    } catch (const ERavelinError &error) {
        return error.Message();
    }
    return std::nullopt;
}

} // namespace

class TXmlAllocFailureTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Before libxml2 allocates anything, so that every block it ever takes is ours.
        QCOMPARE(xmlMemSetup(DrillFree, DrillMalloc, DrillRealloc, DrillStrdup), 0);
        // The parser's one-time set-up, kept out of the count of live blocks.
        TXMLDocument document;
        QVERIFY(!Load(document, "<r/>"));
    }

    void EveryAllocationFails_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("loads"); // with no allocation failing

        QTest::newRow("geocoder answer") << ReadTestData(u"geocoder/three_places.xml"_s) << true;
        QTest::newRow("reverse answer") << ReadTestData(u"reverse/answer.xml"_s) << true;
        // Through iconv's handler and through the parser's own UTF-16 decoder.
        QTest::newRow("windows-1251 declared")
            << ReadTestData(u"encodings/windows-1251-declared.xml"_s) << true;
        QTest::newRow("utf-16") << ReadTestData(u"encodings/utf16-bom.xml"_s) << true;
        QTest::newRow("truncated answer") << ReadTestData(u"app/truncated.xml"_s) << false;
        QTest::newRow("entity declarations") << ReadTestData(u"xml/billion-laughs.xml"_s) << false;
    }

    void EveryAllocationFails()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, loads);

        TXMLDocument reference;
        QCOMPARE(!Load(reference, answer).has_value(), loads);
        const QStringList expected = Reading(reference);
        reference.Clear();

        // libxml2 keeps a copy of the thread's last error until the next one replaces
        // it: one record, not a leak, so it is dropped before blocks are counted.
        xmlResetLastError();
        const qint64 baseline = LiveBlocks;
        qint64 failedRuns = 0;
        for (qint64 n = 1;; ++n) {
            TXMLDocument document;
            Allocations = 0;
            FailureHit = false;
            FailAt = n;
            const std::optional<QString> error = Load(document, answer);
            FailAt = 0;
            if (!FailureHit) {
                // This run needed fewer than n allocations: every one has failed once.
                QVERIFY2(!error.has_value() == loads, qPrintable(error.value_or(QString())));
                break;
            }
            ++failedRuns;
            const QByteArray where = "allocation " + QByteArray::number(n);
            if (error) {
                QVERIFY2(!document.HasDocument(), where.constData());
                QVERIFY2(!error->isEmpty(), where.constData());
            } else {
                QVERIFY2(loads, where.constData());
                QVERIFY2(Reading(document) == expected, where.constData());
            }
            document.Clear();
            xmlResetLastError();
            QVERIFY2(LiveBlocks == baseline,
                qPrintable(u"%1: %2 blocks not given back"_s.arg(QString::fromLatin1(where))
                               .arg(LiveBlocks - baseline)));
        }
        QVERIFY(failedRuns > 10);
    }
};

QTEST_GUILESS_MAIN(TXmlAllocFailureTest)
#include "test_xml_alloc_failure.moc"
