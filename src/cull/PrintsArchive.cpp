#include "cull/PrintsArchive.h"

#include <QCborMap>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QtEndian>

#include <cstring>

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

std::optional<FeaturePrint> printOf(const QCborValue& value) {
    if (!value.isMap()) return std::nullopt;
    const QCborMap map = value.toMap();
    const QCborValue version = map.value(versionKey);
    const QCborValue values = map.value(valuesKey);
    if (!version.isInteger() || !values.isByteArray()) return std::nullopt;
    const qint64 number = version.toInteger();
    if (number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    auto floats = unpacked(values.toByteArray());
    if (!floats) return std::nullopt;
    return FeaturePrint{static_cast<std::int32_t>(number), std::move(*floats)};
}

std::optional<QUuid> idOf(const QCborValue& key) {
    if (!key.isString()) return std::nullopt;
    const QString text = key.toString();
    const QUuid id = QUuid::fromString(text);
    if (text.size() != 36 || id.isNull()) return std::nullopt;
    return id;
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
    QCborParserError error;
    const QCborValue root = QCborValue::fromCbor(bytes, &error);
    if (error.error != QCborError::NoError || !root.isMap()) return {};
    const QCborMap map = root.toMap();
    if (map.value(formatKey).toString() != formatName || map.value(versionKey) != QCborValue(formatVersion))
        return {};
    const QCborValue entries = map.value(printsKey);
    if (!entries.isMap()) return {};

    FeaturePrintMap prints;
    const QCborMap entryMap = entries.toMap();
    for (auto it = entryMap.cbegin(); it != entryMap.cend(); ++it) {
        const auto id = idOf(it.key());
        if (!id) continue;
        auto print = printOf(it.value());
        if (!print) continue;
        prints.insert(*id, std::move(*print));
    }
    return prints;
}

} // namespace PrintsArchive
