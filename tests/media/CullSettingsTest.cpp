// Settings stored under "CullSettings", read key by key; byte counts for the user.
#include "media/CullSettings.h"
#include "media/ByteFormat.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <limits>

// Failures show the stored form rather than the struct's bytes.
void PrintTo(const CullSettings& settings, std::ostream* out) {
    *out << settings.toJson().dump();
}

namespace {

// Writes raw content under the key that load() reads, bypassing save(), so a test can plant values
// that save() would not produce. The sync() pushes the value out before load() is called.
void store(const QVariant& value) {
    QSettings settings(QStringLiteral("Brindlow"), QStringLiteral("Brindlow"));
    settings.setValue(QStringLiteral("CullSettings"), value);
    settings.sync();
}

} // namespace

TEST(CullSettings, LoadFallsBackKeyByKey) {
    const CullSettings defaults;
    // This has to come before the first store() below, because it needs the key to be absent.
    EXPECT_EQ(CullSettings::load(), defaults); // nothing stored yet
    EXPECT_EQ(defaults.blurThreshold, 70);
    EXPECT_EQ(defaults.similarity, 0.5);
    EXPECT_EQ(defaults.burstGap, 2);
    EXPECT_EQ(defaults.similarWindow, 180);
    EXPECT_TRUE(defaults.autoAdvance);
    EXPECT_EQ(defaults.largeVideoMB, 500);
    EXPECT_FALSE(defaults.requireTwoCopies);

    // One key is stored, so the other six fields must come from the defaults. Setting similarity
    // back to 0.5 and comparing whole values checks all six at once.
    store(QByteArray(R"({"similarity": 0.8})"));
    CullSettings loaded = CullSettings::load();
    EXPECT_EQ(loaded.similarity, 0.8);
    EXPECT_EQ(loaded.hammingThreshold(), 14);
    loaded.similarity = 0.5;
    EXPECT_EQ(loaded, defaults);

    // A value of the wrong type counts as missing for its own key alone: the number 0 is not taken
    // as false, and null leaves burstGap at 2. The unknown key is passed over, and the good values
    // beside them still load.
    store(QByteArray(R"({"autoAdvance": 0, "blurThreshold": 90, "largeVideoMB": 750, "extra": [1],
                         "requireTwoCopies": true, "burstGap": null})"));
    loaded = CullSettings::load();
    EXPECT_TRUE(loaded.autoAdvance);
    EXPECT_EQ(loaded.blurThreshold, 90);
    EXPECT_EQ(loaded.largeVideoMB, 750);
    EXPECT_TRUE(loaded.requireTwoCopies);
    EXPECT_EQ(loaded.burstGap, 2);

    // Content that is not a JSON object gives the defaults as a whole: an array, text that does
    // not parse, and a variant holding a number instead of bytes.
    for (const QVariant& junk :
         {QVariant(QByteArray("[1, 2]")), QVariant(QByteArray("not json")), QVariant(42)}) {
        store(junk);
        EXPECT_EQ(CullSettings::load(), defaults) << junk.toString().toStdString();
    }
}

TEST(CullSettings, SaveThenLoadGivesAnEqualValue) {
    // All seven fields differ from their defaults, so one that save() or load() forgot would come
    // back as its default and break the equality.
    CullSettings settings;
    settings.blurThreshold = 115;
    settings.similarity = 0.3;
    settings.burstGap = 0.5;
    settings.similarWindow = 3600;
    settings.autoAdvance = false;
    settings.largeVideoMB = 1200;
    settings.requireTwoCopies = true;
    settings.save();
    EXPECT_EQ(CullSettings::load(), settings);

    const Json json = settings.toJson();
    EXPECT_EQ(json.size(), 7u);
    // A flag written as 0 or 1 would be refused on loading and fall back to true.
    EXPECT_TRUE(json["autoAdvance"].is_boolean());
}

// A NaN or infinity stores nothing: the earlier value stays, rather than a null that would load as
// that field's default.
TEST(CullSettings, NonFiniteValuesLeaveTheEarlierStoredValue) {
    // These values differ from the defaults, so keeping the earlier settings can be told apart
    // from falling back.
    CullSettings earlier;
    earlier.similarity = 0.3;
    earlier.largeVideoMB = 800;
    earlier.save();
    const double bads[] = {std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::infinity()};
    for (double CullSettings::*field :
         {&CullSettings::blurThreshold, &CullSettings::similarity, &CullSettings::largeVideoMB})
        for (const double bad : bads) {
            CullSettings broken = earlier;
            // A second, valid change shows that the save is dropped as a whole: were just the bad
            // field skipped, autoAdvance would load as false.
            broken.autoAdvance = false;
            broken.*field = bad;
            EXPECT_THROW(broken.toJson(), EncodingError);
            // toJson() throws, but save() must not let the error out; the stored value is simply
            // left as it was.
            broken.save();
            EXPECT_EQ(CullSettings::load(), earlier) << bad;
        }
}

TEST(CullSettings, HammingThresholdRoundsHalvesUp) {
    // The cases fit 4 + 12 × similarity, rounded: 0.8 gives 13.6 and so 14, while 0.125 gives
    // exactly 5.5, which must become 6.
    const std::pair<double, qint64> cases[] = {{0, 4}, {0.5, 10}, {1, 16}, {0.125, 6}, {0.8, 14}};
    for (const auto& [similarity, expected] : cases) {
        CullSettings settings;
        settings.similarity = similarity;
        EXPECT_EQ(settings.hammingThreshold(), expected) << similarity;
    }
}

TEST(ByteFormat, DecimalUnitsChosenBySize) {
    // Units step by 1000 and are chosen after rounding: 999,499 stays at 999 KB, but 999,500 would
    // round to 1000 KB and so becomes 1 MB. KB has no decimals, larger units drop trailing zeros,
    // and a negative count takes its unit from its magnitude.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},
        {1'500'000, "1.5 MB"},
        {2'000'000, "2 MB"},
        {2'340'000'000, "2.34 GB"},
        {1'200'000'000'000, "1.2 TB"},
        {-1'500'000, "-1.5 MB"},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(ByteFormat::string(bytes), QString::fromUtf8(expected)) << bytes;
}
