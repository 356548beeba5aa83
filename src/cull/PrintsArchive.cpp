#include "cull/PrintsArchive.h"

#include <QCborMap>
#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QtEndian>

#include <cstring>
#include <limits>
#include <optional>

namespace PrintsArchive {

namespace {

constexpr qint64 formatVersion = 1;
const QString formatKey = QStringLiteral("format");
const QString formatName = QStringLiteral("Brindlow feature prints");
const QString versionKey = QStringLiteral("version");
const QString printsKey = QStringLiteral("prints");
const QString valuesKey = QStringLiteral("values");

// Values travel as one byte string of little-endian 32-bit floats: exact, and a tenth of the size
// and time of one CBOR number per value.
QByteArray packed(const std::vector<float>& values) {
    QByteArray bytes(static_cast<qsizetype>(values.size() * sizeof(float)), Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(bytes.data());
    for (float value : values) {
        quint32 bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        qToLittleEndian(bits, out);
        out += sizeof bits;
    }
    return bytes;
}

std::optional<std::vector<float>> unpacked(const QByteArray& bytes) {
    if (bytes.size() % qsizetype(sizeof(float)) != 0) return std::nullopt;
    std::vector<float> values(static_cast<size_t>(bytes.size()) / sizeof(float));
    const auto* in = reinterpret_cast<const uchar*>(bytes.constData());
    for (float& value : values) {
        const quint32 bits = qFromLittleEndian<quint32>(in);
        std::memcpy(&value, &bits, sizeof value);
        in += sizeof bits;
    }
    return values;
}

// The text at the reader's position, taken; anything else is skipped and gives nothing.
std::optional<QString> textAt(QCborStreamReader& reader) {
    if (!reader.isString()) {
        reader.next();
        return std::nullopt;
    }
    QString text;
    auto chunk = reader.readString();
    while (chunk.status == QCborStreamReader::Ok) {
        text += chunk.data;
        chunk = reader.readString();
    }
    if (chunk.status == QCborStreamReader::Error) return std::nullopt;
    return text;
}

// The byte string at the reader's position, taken; anything else is skipped and gives nothing.
std::optional<QByteArray> bytesAt(QCborStreamReader& reader) {
    if (!reader.isByteArray()) {
        reader.next();
        return std::nullopt;
    }
    QByteArray bytes;
    auto chunk = reader.readByteArray();
    while (chunk.status == QCborStreamReader::Ok) {
        bytes += chunk.data;
        chunk = reader.readByteArray();
    }
    if (chunk.status == QCborStreamReader::Error) return std::nullopt;
    return bytes;
}

// One print's map at the reader's position, taken whole; nothing when it is not a print.
std::optional<FeaturePrint> printAt(QCborStreamReader& reader) {
    if (!reader.isMap()) {
        reader.next();
        return std::nullopt;
    }
    if (!reader.enterContainer()) return std::nullopt;
    std::optional<QCborValue> version;
    std::optional<std::optional<QByteArray>> values; // seen, and a byte string or not
    while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
        const std::optional<QString> key = textAt(reader);
        if (key == versionKey && !version)
            version = QCborValue::fromCbor(reader);
        else if (key == valuesKey && !values)
            values = bytesAt(reader);
        else
            reader.next();
    }
    if (reader.lastError() != QCborError::NoError || !reader.leaveContainer()) return std::nullopt;
    if (!version || !version->isInteger() || !values || !*values) return std::nullopt;
    const qint64 number = version->toInteger();
    if (number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    auto floats = unpacked(**values);
    if (!floats) return std::nullopt;
    return FeaturePrint{static_cast<std::int32_t>(number), std::move(*floats)};
}

std::optional<QUuid> idOf(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QUuid id = QUuid::fromString(*text);
    if (text->size() != 36 || id.isNull()) return std::nullopt;
    return id;
}

// The map of prints at the reader's position, taken; entries that are not an id with a print are
// skipped. A value that is not a map gives no prints.
FeaturePrintMap entriesAt(QCborStreamReader& reader) {
    if (!reader.isMap()) {
        reader.next();
        return {};
    }
    FeaturePrintMap prints;
    if (!reader.enterContainer()) return {};
    while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
        const auto id = idOf(textAt(reader));
        auto print = printAt(reader);
        if (id && print) prints.insert(*id, std::move(*print));
    }
    reader.leaveContainer();
    return prints;
}

} // namespace

QByteArray encode(const FeaturePrintMap& prints) {
    // Streamed rather than built as a QCborMap, whose inserts look for an equal key first and so
    // grow with the square of the number of prints.
    QByteArray bytes;
    QCborStreamWriter writer(&bytes);
    writer.startMap(3);
    writer.append(formatKey);
    writer.append(formatName);
    writer.append(versionKey);
    writer.append(formatVersion);
    writer.append(printsKey);
    writer.startMap(static_cast<quint64>(prints.size()));
    for (auto it = prints.cbegin(); it != prints.cend(); ++it) {
        writer.append(it.key().toString(QUuid::WithoutBraces).toUpper());
        writer.startMap(2);
        writer.append(versionKey);
        writer.append(static_cast<qint64>(it->version));
        writer.append(valuesKey);
        writer.append(packed(it->values));
        writer.endMap();
    }
    writer.endMap();
    writer.endMap();
    return bytes;
}

FeaturePrintMap decode(const QByteArray& bytes) {
    // Read as a stream: building the whole document as CBOR values first copied every print twice
    // and made the largest single step of resuming a large cull.
    QCborStreamReader reader(bytes);
    if (!reader.isMap() || !reader.enterContainer()) return {};
    std::optional<QCborValue> format, version;
    std::optional<FeaturePrintMap> prints;
    while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
        const std::optional<QString> key = textAt(reader);
        if (reader.lastError() != QCborError::NoError) return {};
        // Of a key given twice the first counts, as a CBOR map's lookup has it.
        if (key == formatKey && !format)
            format = QCborValue::fromCbor(reader);
        else if (key == versionKey && !version)
            version = QCborValue::fromCbor(reader);
        else if (key == printsKey && !prints)
            prints = entriesAt(reader);
        else
            reader.next();
    }
    if (reader.lastError() != QCborError::NoError || !reader.leaveContainer()) return {};
    if (!format || format->toString() != formatName || !version || *version != QCborValue(formatVersion))
        return {};
    return prints.value_or(FeaturePrintMap());
}

} // namespace PrintsArchive
