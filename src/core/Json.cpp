/*
 * Converts the program's value types to JSON and back. The writers refuse numbers JSON cannot
 * hold; the readers check the JSON kind before converting and assign `out` only once the value has
 * passed. Readers for UUIDs, URLs and dates first go through the string or number reader, so a
 * wrong kind fails there. Failures are DecodingErrors, to which failKey() adds the key.
 */
#include "core/Json.h"

#include "core/ReferenceDate.h"
#include "core/Url.h"

#include <cmath>
#include <limits>

namespace JsonWrite {

Json value(const QString& text) {
    return Json(text.toStdString());
}

Json value(const QUuid& id) {
    // QUuid prints lower-case digits, hence the toUpper().
    return Json(id.toString(QUuid::WithoutBraces).toUpper().toStdString());
}

Json value(const QUrl& url) {
    return Json(Url::string(url).toStdString());
}

Json value(const QDateTime& date) {
    return Json(ReferenceDate::seconds(date));
}

Json value(double d) {
    if (!isFinite(d)) throw EncodingError(QStringLiteral("%1 is not a finite number").arg(d));
    return Json(d);
}

bool isFinite(double d) {
    return std::isfinite(d);
}

} // namespace JsonWrite

namespace JsonRead {

namespace {

[[noreturn]] void fail(const char* expected) {
    throw DecodingError(QStringLiteral("expected ") + QString::fromUtf8(expected));
}

// An integral JSON number as a double, for integers written with a fraction part of zero.
std::optional<double> integralFloat(const Json& json) {
    if (!json.is_number_float()) return std::nullopt;
    const double d = json.get<double>();
    // 3.0 passes and 3.5 does not.
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    return d;
}

} // namespace

void value(const Json& json, QString& out) {
    if (!json.is_string()) fail("a string");
    out = QString::fromStdString(json.get_ref<const std::string&>());
}

void value(const Json& json, QUuid& out) {
    QString text;
    value(json, text);
    const QUuid id = QUuid::fromString(text);
    // fromString() gives the null UUID for text it cannot parse, so a null result counts only when
    // the text spells it out. The length of 36 rules out the form in braces, which has 38.
    if (text.size() != 36 || (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000")))
        fail("a UUID");
    out = id;
}

void value(const Json& json, QUrl& out) {
    QString text;
    value(json, text);
    const QUrl url = Url::fromString(text);
    if (!url.isValid()) fail("an absolute URL");
    out = url;
}

void value(const Json& json, QDateTime& out) {
    double seconds = 0;
    value(json, seconds);
    out = ReferenceDate::fromSeconds(seconds);
}

void value(const Json& json, bool& out) {
    if (!json.is_boolean()) fail("true or false");
    out = json.get<bool>();
}

void value(const Json& json, qint64& out) {
    // nlohmann's is_number_integer() is also true for unsigned numbers; those need the range check
    // below, or a value past the signed maximum would wrap to a negative one.
    if (json.is_number_integer() && !json.is_number_unsigned()) {
        out = json.get<std::int64_t>();
        return;
    }
    if (json.is_number_unsigned()) {
        const auto u = json.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            fail("a signed 64-bit integer");
        out = static_cast<qint64>(u);
        return;
    }
    const auto d = integralFloat(json);
    // 2^63 is the first double outside the range.
    if (!d || *d < -9223372036854775808.0 || *d >= 9223372036854775808.0) fail("an integer");
    // The range test must come first, as casting a double outside the target's range is undefined.
    // -2^63 is itself a double and is accepted.
    out = static_cast<qint64>(*d);
}

void value(const Json& json, quint64& out) {
    if (json.is_number_unsigned()) {
        out = json.get<std::uint64_t>();
        return;
    }
    if (json.is_number_integer()) fail("an unsigned integer"); // a negative integer
    const auto d = integralFloat(json);
    // 2^64, the first double too large; the comparison is exact because it is a power of two.
    if (!d || *d < 0 || *d >= 18446744073709551616.0) fail("an unsigned integer");
    out = static_cast<quint64>(*d);
}

void value(const Json& json, double& out) {
    if (!json.is_number()) fail("a number");
    // Integers are accepted too; past 2^53 they may be rounded.
    out = json.get<double>();
}

void value(const Json& json, float& out) {
    if (!json.is_number()) fail("a number");
    out = static_cast<float>(json.get<double>());
}

const Json* member(const Json& object, const char* key) {
    // On a value that is no object, find() returns end(), so it reads as a missing key;
    // requireObject() tells the two apart.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

void requireObject(const Json& json, const char* what) {
    if (!json.is_object())
        throw DecodingError(QString::fromUtf8(what) + QStringLiteral(": expected an object"));
}

void failKey(const char* key, const std::exception& error) {
    // Nested failures gain a key at each level, as in "outer: inner: expected a string".
    throw DecodingError(QString::fromUtf8(key) + QStringLiteral(": ") + QString::fromUtf8(error.what()));
}

} // namespace JsonRead
