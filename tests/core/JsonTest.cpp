// Strict and lenient JSON reading of the program's value types.
#include "core/Json.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Checks which JSON values can be read into which C++ types, and that unsuitable ones are refused
// rather than converted. This helper parses the text and lets the type of the output variable
// decide how JsonRead::value reads it. Only a DecodingError counts as a refusal; any other
// exception escapes and fails the test. The last test covers reading by key, where a missing, null
// or mistyped value is treated differently by each function.
template <typename T>
bool reads(const char* text, T& out) {
    try {
        JsonRead::value(Json::parse(text), out);
        return true;
    } catch (const DecodingError&) {
        return false;
    }
}

} // namespace

TEST(JsonRead, IntegersAcceptOnlyIntegralNumbers) {
    struct Case {
        const char* json;
        bool ok;
        qint64 value;
    };
    // What counts is the value, not the spelling: 750.0 is whole and passes, 2.5 does not. The
    // last number is one above INT64_MAX and must be refused, not wrapped to a negative.
    const Case cases[] = {{"5", true, 5},          {"-7", true, -7},    {"750.0", true, 750}, {"2.5", false, 0},
                          {"\"5\"", false, 0},     {"true", false, 0},  {"9223372036854775807", true, INT64_MAX},
                          {"9223372036854775808", false, 0}};
    for (const auto& c : cases) {
        qint64 value = 0;
        EXPECT_EQ(reads(c.json, value), c.ok) << c.json;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.json;
        }
    }
}

TEST(JsonRead, UnsignedKeepsTheFullRange) {
    quint64 value = 0;
    ASSERT_TRUE(reads("18446744073709551615", value));
    EXPECT_EQ(value, std::numeric_limits<quint64>::max());
    ASSERT_TRUE(reads("9223372036854775808", value));
    // 2^63 no longer fits a signed 64-bit integer, so a reader going through qint64 would fail
    // here.
    EXPECT_EQ(value, 1ULL << 63);
    EXPECT_FALSE(reads("-1", value));
    EXPECT_FALSE(reads("18446744073709551616", value)); // parsed as a float beyond the range
    // Writing must stay in integers too: as a double, 2^64-1 would round up to 2^64.
    EXPECT_EQ(Json::parse(JsonWrite::value(std::numeric_limits<quint64>::max()).dump()).get<quint64>(),
              std::numeric_limits<quint64>::max());
}

TEST(JsonRead, BooleansAreNeverNumbers) {
    bool value = false;
    EXPECT_TRUE(reads("true", value));
    EXPECT_TRUE(value);
    EXPECT_FALSE(reads("0", value));
    EXPECT_FALSE(reads("1", value));
    EXPECT_FALSE(reads("\"true\"", value));
}

TEST(JsonRead, UuidsUrlsAndDates) {
    QUuid id;
    EXPECT_TRUE(reads("\"6ba7b810-9dad-11d1-80b4-00c04fd430c8\"", id));
    // Lower case is read, but upper case without braces is written.
    EXPECT_EQ(JsonWrite::value(id).get<std::string>(), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    // QUuid itself accepts braces, so the reader has to be stricter than Qt.
    EXPECT_FALSE(reads("\"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}\"", id));
    EXPECT_FALSE(reads("\"not-a-uuid\"", id));

    QUrl url;
    EXPECT_TRUE(reads("\"file:///a/b%20c.jpg\"", url));
    EXPECT_EQ(url.toLocalFile(), QStringLiteral("/a/b c.jpg"));
    EXPECT_FALSE(reads("\"b.jpg\"", url));

    QDateTime date;
    EXPECT_TRUE(reads("1.5", date));
    // Dates are seconds since 2001-01-01 UTC, which is 978307200 in Unix time; 1.5 more gives
    // 978307201500 milliseconds.
    EXPECT_EQ(date.toMSecsSinceEpoch(), 978307201500);
}

TEST(JsonRead, RequiredOptionalAndLenientKeys) {
    const Json object = Json::parse(R"({"a": 1, "n": null, "s": "x"})");
    qint64 a = 0;
    JsonRead::required(object, "a", a);
    EXPECT_EQ(a, 1);
    // A null is refused just like a missing key, whereas optional reads it as no value.
    EXPECT_THROW(JsonRead::required(object, "n", a), DecodingError);
    EXPECT_THROW(JsonRead::required(object, "missing", a), DecodingError);

    std::optional<QString> s;
    JsonRead::optional(object, "n", s);
    EXPECT_FALSE(s.has_value());
    JsonRead::optional(object, "s", s);
    EXPECT_EQ(s, QStringLiteral("x"));
    std::optional<qint64> wrong;
    // Optional forgives absence, not a wrong type.
    EXPECT_THROW(JsonRead::optional(object, "s", wrong), DecodingError);

    // Starting from true makes a reset to false visible.
    bool flag = true;
    EXPECT_FALSE(JsonRead::lenient(object, "a", flag)); // a number is no boolean: default kept
    EXPECT_TRUE(flag);

    try {
        JsonRead::required(object, "s", a);
        // Without this the test would pass silently if nothing were thrown.
        FAIL();
    } catch (const DecodingError& error) {
        // The message starts with the key, so a reader can tell which field was wrong.
        EXPECT_EQ(error.message(), QStringLiteral("s: expected an integer"));
    }
}
