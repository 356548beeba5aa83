// JSON through nlohmann::json, which keeps unsigned 64-bit numbers and booleans exact: writers for the
// program's value types and strict readers that name the key and what was wrong.
#pragma once

#include "core/Errors.h"
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

using Json = nlohmann::json;

// Writers: UUIDs in upper-case canonical text, URLs as absolute text, dates as seconds since 2001.
// A number is never written as null: nlohmann would dump a NaN or an infinity as null, which a
// strict reader then takes for a missing value, so such a number throws EncodingError instead.
namespace JsonWrite {
Json value(const QString& text);
Json value(const QUuid& id);
Json value(const QUrl& url);
Json value(const QDateTime& date);
inline Json value(bool b) {
    return Json(b);
}
inline Json value(qint64 n) {
    return Json(static_cast<std::int64_t>(n));
}
inline Json value(quint64 n) {
    return Json(static_cast<std::uint64_t>(n));
}
Json value(double d);
inline Json value(float f) {
    return value(static_cast<double>(f));
}
template <typename T> Json value(const std::vector<T>& list) {
    Json array = Json::array();
    for (const auto& element : list)
        array.push_back(value(element));
    return array;
}

// Whether `value` has a JSON form: false only for a NaN or an infinity.
template <typename T> bool isFinite(const T&) {
    return true;
}
bool isFinite(double d);
inline bool isFinite(float f) {
    return isFinite(static_cast<double>(f));
}
} // namespace JsonWrite

// Strict readers: each throws DecodingError when the JSON value is not of the exact kind.
// Booleans must be true or false (never 0/1); integers may be written as integral numbers.
namespace JsonRead {
void value(const Json& json, QString& out);
void value(const Json& json, QUuid& out);
void value(const Json& json, QUrl& out);
void value(const Json& json, QDateTime& out);
void value(const Json& json, bool& out);
void value(const Json& json, qint64& out);
void value(const Json& json, quint64& out);
void value(const Json& json, double& out);
void value(const Json& json, float& out);
template <typename T> void value(const Json& json, std::vector<T>& out);

// The member `key` of `object`, or nullptr when it is missing or null.
const Json* member(const Json& object, const char* key);
// Throws DecodingError when `json` is not an object.
void requireObject(const Json& json, const char* what);
// Rethrows a failure of `read` as DecodingError "<key>: <reason>".
[[noreturn]] void failKey(const char* key, const std::exception& error);

// A key that must be present with a value of the right type.
template <typename T> void required(const Json& object, const char* key, T& out);
// A key that may be missing or null (absent); any other value must be of the right type.
template <typename T> void optional(const Json& object, const char* key, std::optional<T>& out);
// A key read leniently: missing, null or of the wrong type leaves `out` unchanged.
template <typename T> bool lenient(const Json& object, const char* key, T& out);
} // namespace JsonRead

// Writes `value` under `key`; a NaN or infinity fails with EncodingError "<key>: <reason>" and
// leaves `object` without the key.
template <typename T> void writeRequired(Json& object, const char* key, const T& value) {
    try {
        object[key] = JsonWrite::value(value);
    } catch (const EncodingError& error) {
        throw EncodingError(QString::fromUtf8(key) + QStringLiteral(": ") + error.message());
    }
}

// Writes `value` under `key` only when present: absent optionals are left out, never null. A NaN
// or infinity is no measure at all, so it is left out like an absent value.
template <typename T> void writeOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (value && JsonWrite::isFinite(*value)) object[key] = JsonWrite::value(*value);
}

// ---- template definitions ----

template <typename T> void JsonRead::value(const Json& json, std::vector<T>& out) {
    if (!json.is_array()) throw DecodingError(QStringLiteral("expected an array"));
    std::vector<T> result;
    result.reserve(json.size());
    for (const auto& element : json) {
        T item{};
        value(element, item);
        result.push_back(std::move(item));
    }
    out = std::move(result);
}

template <typename T> void JsonRead::required(const Json& object, const char* key, T& out) {
    const Json* json = member(object, key);
    if (!json) throw DecodingError(QString::fromUtf8(key) + QStringLiteral(": missing"));
    try {
        value(*json, out);
    } catch (const std::exception& error) {
        failKey(key, error);
    }
}

template <typename T> void JsonRead::optional(const Json& object, const char* key, std::optional<T>& out) {
    const Json* json = member(object, key);
    if (!json) {
        out.reset();
        return;
    }
    try {
        T decoded{};
        value(*json, decoded);
        out = std::move(decoded);
    } catch (const std::exception& error) {
        failKey(key, error);
    }
}

template <typename T> bool JsonRead::lenient(const Json& object, const char* key, T& out) {
    const Json* json = member(object, key);
    if (!json) return false;
    try {
        T decoded{};
        value(*json, decoded);
        out = std::move(decoded);
        return true;
    } catch (const std::exception&) {
        return false; // the caller's default stays, by design of lenient records
    }
}
