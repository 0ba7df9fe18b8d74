/*
 * Parses a gettext catalogue held in memory into a hash of messages. The reader checks the magic
 * number first, because that settles the byte order in which each later word is read.
 * ReadMoCatalog then takes the table positions from the header and walks the two tables in step,
 * entry i of one belonging to entry i of the other. Each offset is checked against the size of the
 * data before it is used, so a damaged catalogue ends in ERavelinError.
 */
#include "tools/mapdata/MoCatalog.h"

#include "common/RavelinError.h"

#include <QtEndian>

#include <cstdint>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

constexpr std::uint32_t MoMagic = 0x950412de;

class TMoReader
{
public:
    explicit TMoReader(const QByteArray &bytes)
        : FBytes(bytes)
    {
        // This also keeps the size minus 4 in Word from going negative.
        if (bytes.size() < 28)
            throw ERavelinError(u"the catalogue is shorter than its header"_s);
        std::uint32_t magic = 0;
        std::memcpy(&magic, bytes.constData(), 4);
        if (magic == MoMagic)
            FBigEndian = false;
        else if (qFromBigEndian(magic) == qFromLittleEndian(MoMagic))
            FBigEndian = true;
        else
            throw ERavelinError(u"the file is not a gettext catalogue"_s);
    }

    std::uint32_t Word(qsizetype offset) const
    {
        if (offset < 0 || offset > FBytes.size() - 4)
            throw ERavelinError(u"an offset table runs past the end of the catalogue"_s);
        std::uint32_t value = 0;
        std::memcpy(&value, FBytes.constData() + offset, 4);
        return FBigEndian ? qFromBigEndian(value) : qFromLittleEndian(value);
    }

    // The string whose length and offset stand in the table at `entry`.
    QByteArray String(qsizetype entry) const
    {
        const qsizetype length = Word(entry);
        const qsizetype offset = Word(entry + 4);
        // The offset is tested first, so the subtraction cannot go below zero; comparing the sum
        // instead could overflow where qsizetype is narrow.
        if (offset > FBytes.size() || length > FBytes.size() - offset)
            throw ERavelinError(u"a string runs past the end of the catalogue"_s);
        QByteArray text = FBytes.mid(offset, length);
        // Plural forms follow the first, separated by NUL.
        const qsizetype nul = text.indexOf('\0');
        if (nul >= 0)
            text.truncate(nul);
        return text;
    }

private:
    // Held by reference: the bytes must outlive the reader.
    const QByteArray &FBytes;
    bool FBigEndian = false;
};

} // namespace

QHash<QString, QString> ReadMoCatalog(const QByteArray &bytes)
{
    const TMoReader reader(bytes);
    const std::uint32_t revision = reader.Word(4);
    if ((revision >> 16) > 1)
        throw ERavelinError(u"the catalogue has an unknown format revision"_s);
    const qsizetype count = reader.Word(8);
    const qsizetype originals = reader.Word(12);
    const qsizetype translations = reader.Word(16);
    // Each message needs an 8-byte entry in both tables, 16 bytes in all, so 160 bytes can never
    // hold more than 10. Checking here keeps a false count from reserving a huge hash.
    if (count > bytes.size() / 16)
        throw ERavelinError(u"the catalogue claims more strings than it can hold"_s);

    QHash<QString, QString> messages;
    messages.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray id = reader.String(originals + 8 * i);
        if (id.isEmpty())
            continue;
        messages.insert(
            QString::fromUtf8(id), QString::fromUtf8(reader.String(translations + 8 * i)));
    }
    return messages;
}
