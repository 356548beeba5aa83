// Media items and groups: start values, derived properties, labels and their exact JSON form.
#include "media/MediaItem.h"

#include "core/ReferenceDate.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

QUrl file(const char* path) {
    return QUrl::fromLocalFile(QString::fromUtf8(path));
}

// The sizes and dates are plain arguments and nothing is read from disk, so the paths need not
// exist. The companion size stays 200 even when no companions are given.
MediaItem makeItem(MediaKind kind = MediaKind::photo, std::vector<QUrl> companions = {}) {
    return MediaItem(file("/shoot/IMG_0001.JPG"), std::move(companions), kind, 1000, 200, std::nullopt,
                     ReferenceDate::fromSeconds(700000000), QUrl::fromLocalFile(QStringLiteral("/shoot")));
}

// An item with every optional present and every field away from its start value.
MediaItem fullItem() {
    // The space in the names shows up as %20 in the stored URL. The date fractions .125, .5 and
    // .75 are exact in binary, so dates can be compared for equality after a round trip.
    MediaItem item(file("/shoot/A 1.CR2"), {file("/shoot/A 1.JPG"), file("/shoot/A 1.xmp")}, MediaKind::raw,
                   25'000'000, 3'000'000, ReferenceDate::fromSeconds(700000000.125),
                   ReferenceDate::fromSeconds(700000100.5), file("/shoot"));
    item.fileModDate = ReferenceDate::fromSeconds(700000200.75);
    item.cameraModel = QStringLiteral("Canon EOS R6");
    item.pixelWidth = 5472;
    item.pixelHeight = 3648;
    item.duration = 3.25;
    item.name = QStringLiteral("A 1.CR2");
    item.photosID = QStringLiteral("ABC/L0/001");
    item.burstHint = QStringLiteral("burst-1");
    item.isScreenshotHint = item.isLiveHint = item.isCloudOnly = item.analyzed = true;
    item.sharpness = 123.5;
    item.meanLuma = 0.42;
    item.highlightClip = 0.01;
    item.shadowClip = 0.002;
    // The largest 64-bit value fits neither a signed integer nor a double exactly, so a detour
    // through either would change it.
    item.dHash = std::numeric_limits<quint64>::max();
    item.faceQuality = 0.8f;
    item.faceCount = 2;
    item.eyesClosed = 1;
    item.labels = {QStringLiteral("beach"), QStringLiteral("sky")};
    item.hasText = true;
    item.junkKind = QStringLiteral("receipt");
    item.motionJitter = -4;
    item.contentHash = QString(64, u'a');
    item.analysisError = QStringLiteral("no image");
    // Bit 40 lies outside the fourteen issues that have labels; it must still survive saving and
    // loading.
    item.issues = MediaIssues(MediaIssues::blurry | (1LL << 40));
    item.groupID = QUuid::createUuid();
    item.isBestInGroup = true;
    item.score = 0.75;
    item.flag = CullFlag::reject;
    item.rating = 4;
    item.archivedOn = {QStringLiteral("Archive A")};
    return item;
}

} // namespace

TEST(MediaItem, NewItemHasStartValues) {
    const MediaItem a = makeItem();
    EXPECT_FALSE(a.analyzed);
    EXPECT_TRUE(a.issues.isEmpty());
    EXPECT_EQ(a.flag, CullFlag::none);
    EXPECT_EQ(a.rating, 0);
    EXPECT_EQ(a.score, 0);
    EXPECT_TRUE(a.labels.empty());
    EXPECT_TRUE(a.archivedOn.empty());
    EXPECT_FALSE(a.groupID.has_value());
    EXPECT_FALSE(a.id.isNull());
    // Each construction makes a new id, so two items built from the same arguments are not equal.
    // A copy keeps the id, and is equal until some other field changes.
    EXPECT_NE(a, makeItem()); // fresh ids differ

    MediaItem b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.rating = 3;
    EXPECT_NE(a, b);
}

TEST(MediaItem, DerivedProperties) {
    MediaItem item = makeItem();
    // With no capture date, the effective date falls back to the file date.
    EXPECT_EQ(item.effectiveDate(), item.fileDate);
    EXPECT_EQ(item.totalBytes(), 1200);
    EXPECT_EQ(item.fileName(), QStringLiteral("IMG_0001.JPG"));
    // A name that has been set wins over the last part of the URL.
    item.name = QStringLiteral("Beach.HEIC");
    EXPECT_EQ(item.fileName(), QStringLiteral("Beach.HEIC"));
    EXPECT_EQ(item.allFiles(), std::vector<QUrl>{item.url});

    item.companions = {file("/shoot/IMG_0001.xmp")};
    // Once photosID is set, allFiles() is empty although the item still has a URL and a companion,
    // so callers must not expect files on disk for such an item.
    item.photosID = QStringLiteral("X/L0/001");
    EXPECT_TRUE(item.isFromPhotos());
    EXPECT_TRUE(item.allFiles().empty());

    // A MOV companion makes a Live Photo of a photo but not of a video. The hint is enough by
    // itself, whatever the kind and without a companion.
    EXPECT_TRUE(makeItem(MediaKind::photo, {file("/s/IMG_1.MOV")}).isLivePhoto());
    EXPECT_FALSE(makeItem(MediaKind::video, {file("/s/IMG_1.MOV")}).isLivePhoto());
    MediaItem hinted = makeItem(MediaKind::video);
    hinted.isLiveHint = true;
    EXPECT_TRUE(hinted.isLivePhoto());

    // The pair counts from the RAW side: the main file must be the RAW and a companion must be a
    // picture. A photo with a CR2 companion does not qualify, nor does a RAW with just a sidecar.
    EXPECT_FALSE(makeItem(MediaKind::photo, {file("/s/A.CR2")}).hasRawPair());
    EXPECT_TRUE(makeItem(MediaKind::raw, {file("/s/A.JPG")}).hasRawPair());
    EXPECT_FALSE(makeItem(MediaKind::raw, {file("/s/A.xmp")}).hasRawPair());
}

TEST(MediaIssues, LabelsInDisplayOrder) {
    // Dark is passed second but its label comes last: the order is fixed by the labels and not by
    // the arguments.
    EXPECT_EQ(MediaIssues::of({MediaIssues::blurry, MediaIssues::dark, MediaIssues::softerThanBest}).labels(),
              (QStringList{"Blurry", "Softer than best", "Too dark"}));
    // 16383 is 2^14 − 1, which sets the lowest fourteen bits, one for each label. 16384 is the
    // next bit up and has no label, so it adds nothing to the list.
    const QStringList all = MediaIssues(16383).labels();
    EXPECT_EQ(all.size(), 14);
    EXPECT_EQ(all.first(), QStringLiteral("Blurry"));
    EXPECT_EQ(all.last(), QStringLiteral("In iCloud only"));
    EXPECT_TRUE(MediaIssues(16384 | (1LL << 50)).labels().isEmpty());
}

TEST(MediaKinds, LabelsAndStoredStrings) {
    EXPECT_EQ(MediaKinds::label(MediaKind::raw), QStringLiteral("RAW"));
    EXPECT_EQ(MediaKinds::fromStored(QStringLiteral("video")), MediaKind::video);
    // Stored strings are matched with case, and an unknown one gives no value instead of a default
    // kind.
    EXPECT_FALSE(MediaKinds::fromStored(QStringLiteral("Video")).has_value());
    EXPECT_EQ(GroupKinds::label(GroupKind::sameImage), QStringLiteral("Same photo, different extras"));
    EXPECT_EQ(GroupKinds::shortLabel(GroupKind::exactDuplicate), QStringLiteral("Dup"));
    EXPECT_EQ(GroupKinds::shortLabel(GroupKind::resized), QStringLiteral("Copy"));
    EXPECT_EQ(CullFlags::fromStored(QStringLiteral("pick")), CullFlag::pick);
}

TEST(MediaItemJson, RoundTripsEveryFieldExactly) {
    // The two items cover both extremes, optionals absent and optionals present. Comparing the
    // second dump with the first also shows that reading and writing again leaves the text
    // unchanged.
    for (const MediaItem& item : {makeItem(), fullItem()}) {
        const std::string text = item.toJson().dump();
        const MediaItem back = MediaItem::fromJson(Json::parse(text));
        EXPECT_EQ(back, item) << text;
        EXPECT_EQ(back.toJson().dump(), text);
    }
    MediaItem topBit = makeItem();
    // With just the top bit set, the hash would turn negative if it passed through a signed 64-bit
    // number.
    topBit.dHash = 1ULL << 63;
    EXPECT_EQ(MediaItem::fromJson(Json::parse(topBit.toJson().dump())).dHash, 1ULL << 63);
}

TEST(MediaItemJson, WrittenForm) {
    const Json full = fullItem().toJson();
    // The 42 keys are the id, the eight constructor arguments and the 33 fields that fullItem()
    // sets. Another written field changes this count and should be added to fullItem() too, or the
    // round trip will not exercise it.
    EXPECT_EQ(full.size(), 42u);
    EXPECT_EQ(full["kind"], "raw");
    EXPECT_EQ(full["flag"], "reject");
    EXPECT_EQ(full["issues"], MediaIssues::blurry | (1LL << 40));
    // The text is compared here because it shows the digits as written: unsigned, and not in
    // exponent form.
    EXPECT_EQ(full["dHash"].dump(), "18446744073709551615");
    EXPECT_EQ(full["captureDate"], 700000000.125);
    EXPECT_EQ(full["url"], "file:///shoot/A%201.CR2");
    const std::string id = full["id"];
    // QUuid gives lower-case text by itself, so the writer has to convert it.
    EXPECT_EQ(QString::fromStdString(id), QString::fromStdString(id).toUpper());

    const Json plain = makeItem().toJson();
    // An absent optional leaves its key out altogether.
    for (const char* absent : {"captureDate", "cameraModel", "dHash", "groupID", "name", "photosID"})
        EXPECT_FALSE(plain.contains(absent)) << absent;
}

TEST(MediaItemJson, ReadingIsStrict) {
    const Json good = fullItem().toJson();
    // Both helpers change one key in a copy of a valid object, so a rejection can be put down to
    // that key alone.
    auto with = [&](const char* key, Json value) {
        Json copy = good;
        copy[key] = std::move(value);
        return copy;
    };
    auto without = [&](const char* key) {
        Json copy = good;
        copy.erase(key);
        return copy;
    };

    // Null is accepted for an optional field and means absent; for a required one such as fileSize
    // it is an error. Unknown keys are ignored.
    EXPECT_FALSE(MediaItem::fromJson(with("captureDate", nullptr)).captureDate.has_value());
    EXPECT_NO_THROW(MediaItem::fromJson(with("somethingNew", 1)));

    // Nothing is coerced or filled in: 0 is not false, "1" is not a number, a relative URL is
    // refused, and a list is checked down to its elements. Even a list that may be empty, such as
    // archivedOn, must be present.
    const Json bad[] = {
        without("archivedOn"),
        without("id"),
        with("fileSize", nullptr),
        with("analyzed", 0),
        with("kind", "movie"),
        with("flag", "maybe"),
        with("id", "nope"),
        with("url", "rel/a.jpg"),
        with("dHash", -1),
        with("sharpness", "1"),
        with("labels", "beach"),
        with("companions", Json::array({1})),
        Json::array(),
    };
    for (const Json& json : bad)
        EXPECT_THROW(MediaItem::fromJson(json), DecodingError) << json.dump();
}

// JSON has no form for NaN or infinity: a measure that is not finite is left out like an absent one,
// and a score that is not finite fails the encoding by name; neither is ever written as null, which
// would make the saved item unreadable.
TEST(MediaItemJson, NonFiniteNumbersAreNeverWrittenAsNull) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    MediaItem item = fullItem();
    item.duration = nan;
    item.sharpness = inf;
    item.meanLuma = -inf;
    item.highlightClip = nan;
    item.faceQuality = std::numeric_limits<float>::quiet_NaN();
    const Json json = item.toJson();
    // Searching the whole text works because no string in fullItem() contains the word null.
    EXPECT_EQ(json.dump().find("null"), std::string::npos) << json.dump();
    const MediaItem back = MediaItem::fromJson(Json::parse(json.dump()));
    EXPECT_FALSE(back.duration || back.sharpness || back.meanLuma || back.highlightClip || back.faceQuality);
    // A finite measure beside the bad ones is still written.
    EXPECT_EQ(back.shadowClip, item.shadowClip);

    for (const double score : {nan, inf, -inf}) {
        MediaItem scored = fullItem();
        scored.score = score;
        // A try block is used here because the message is checked as well: it must start with the
        // key of the field that could not be written.
        try {
            scored.toJson();
            ADD_FAILURE() << "a score of " << score << " was written";
        } catch (const EncodingError& error) {
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("score: "))) << error.what();
        }
    }
}

TEST(MediaGroupJson, BestIsOptional) {
    // The empty braces leave the group without a best item, and the key is then left out. The kind
    // is stored as its own string and not as the label shown to the user.
    MediaGroup group{
        QUuid::createUuid(), GroupKind::sameImage, {QUuid::createUuid(), QUuid::createUuid()}, {}};
    const Json json = group.toJson();
    EXPECT_FALSE(json.contains("bestID"));
    EXPECT_EQ(json["kind"], "sameImage");
    EXPECT_EQ(MediaGroup::fromJson(json), group);
    group.bestID = group.memberIDs[1];
    EXPECT_EQ(MediaGroup::fromJson(Json::parse(group.toJson().dump())), group);
}
