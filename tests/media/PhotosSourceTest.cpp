// The photo-library source on a real library: URLs, scopes, albums, counts and fetches, items,
// streaming into folders, pictures and deletion.
#include "media/PhotosSource.h"

#include "core/Errors.h"
#include "media/ContentHasher.h"
#include "support/GeneratedMedia.h"
#include "support/PhotoLibraryFixture.h"
#include "support/SharedFiles.h"
#include "support/TestDrives.h"

#include <QFileInfo>

#include <cstring>

#include "support/QtPrint.h"

#include <gtest/gtest.h>

namespace {

using namespace GeneratedMedia;
namespace RT = PhotoResourceType;

// Lets the tests below compare a written partial with its source byte for byte without spelling
// out the class.
const auto bytesOf = TestPhotoLibrary::bytesOf;

// Expected hashes come from hashing the source file on disk, so the stream tests check that a hash
// taken while copying equals the one ContentHasher gives for the file itself.
QString sha256(const QString& path) {
    return ContentHasher::sha256(QUrl::fromLocalFile(path));
}

// Runs `body` and gives the Brindlow error it threw (code 0 when none).
template <typename F> BrindlowError brindlowError(F&& body) {
    // Another exception type is not caught here and fails the test through GoogleTest. Code 0
    // matches none of the PhotosSource codes 20 to 23, so a call that wrongly succeeds fails the
    // code comparison that follows it.
    try {
        body();
    } catch (const BrindlowError& error) {
        return error;
    }
    return BrindlowError(0, {});
}

// The codes are what views and logs tell failures apart by, so their numbers never move.
static_assert(PhotosSource::assetGone == 20 && PhotosSource::unwritableFolder == 21 &&
              PhotosSource::transferFailed == 22 && PhotosSource::notDeleted == 23);

// Hidden files are listed too, so a leftover whose name starts with a dot would still be noticed.
// Subfolders are left out, and a folder that does not exist also gives an empty list.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

// The naming callback for streams that keep the library's own file names.
std::function<QString(const QString&)> sameNames() {
    return [](const QString& name) { return name; };
}

} // namespace

TEST(PhotosSource, ItemURLsCarryTheIdentifier) {
    // The identifiers hold characters that a URL gives a meaning of its own: slashes, the query's
    // & and =, a fragment's #, and a literal "%20" that must come back as those three characters,
    // not as a space.
    for (const QString& identifier : {QStringLiteral("4A1B-77/L0/001"), QStringLiteral("a&b=c+d#e%20f g"),
                                      QStringLiteral("Ünïcødé/ß"), QStringLiteral("")}) {
        const QUrl url = PhotosSource::url(identifier);
        EXPECT_EQ(url.scheme(), "photos-asset");
        EXPECT_EQ(url.host(), "asset");
        // The identifier travels in the query, so the slashes of "4A1B-77/L0/001" do not turn into
        // path segments.
        EXPECT_TRUE(url.path().isEmpty());
        EXPECT_EQ(PhotosSource::id(url), identifier) << identifier.toStdString();
        // The same round trip through text, as when a URL is stored and parsed again. The literal
        // "%20" survives only if its percent sign is itself encoded, as "%2520".
        EXPECT_EQ(PhotosSource::id(QUrl(url.toString(QUrl::FullyEncoded))), identifier);
    }
    // The scheme decides whether a URL is ours, while the host is not looked at: "elsewhere" still
    // gives 7. Of two ids the first wins. A bare "?id" has no value and gives nothing, unlike the
    // URL made from an empty identifier above, which gives an empty string.
    const std::pair<QString, std::optional<QString>> parsed[] = {
        {"file:///tmp/x.jpg?id=1", std::nullopt},
        {"photos-asset://asset", std::nullopt},
        {"photos-asset://asset?other=1", std::nullopt},
        {"photos-asset://elsewhere?id=7", QStringLiteral("7")},
        {"photos-asset://asset?id=first&id=second", QStringLiteral("first")},
        {"photos-asset://asset?id", std::nullopt},
    };
    for (const auto& [text, expected] : parsed)
        EXPECT_EQ(PhotosSource::id(QUrl(text)), expected) << text.toStdString();
}

TEST(PhotosSource, ScopeTitleKeyAndJSON) {
    using Scope = PhotosSource::Scope;
    Scope album;
    album.albumID = "A1/L0/040";
    album.albumName = "Trip";
    album.olderThanMonths = 12;
    album.includeVideos = false;
    Scope neither;
    neither.includePhotos = false;
    neither.includeVideos = false;
    Scope oneMonth;
    oneMonth.olderThanMonths = 1;
    // The key has a fixed shape: album or "all", months or 0, then the photo and video flags. The
    // album's name is not in it, so two scopes that differ only in that name share a key. Each
    // "only" in the title comes from the other kind being off, which is why a scope with neither
    // kind shows both.
    const std::tuple<Scope, QString, QString> cases[] = {
        {Scope{}, "Photos Library", "photos|all|0|true|true"},
        {album, "Trip · older than 12 months · photos only", "photos|A1/L0/040|12|true|false"},
        {neither, "Photos Library · photos only · videos only", "photos|all|0|false|false"},
        {oneMonth, "Photos Library · older than 1 months", "photos|all|1|true|true"},
    };
    for (const auto& [scope, title, key] : cases) {
        EXPECT_EQ(scope.title(), title);
        EXPECT_EQ(scope.key(), key);
        EXPECT_EQ(Scope::fromJson(scope.toJson()), scope);
    }
    // Unset album and age fields are left out of the JSON altogether, while the two flags are
    // written even at their default values.
    EXPECT_EQ(Scope{}.toJson(), Json::parse(R"({"includePhotos": true, "includeVideos": true})"));
    EXPECT_EQ(album.toJson()["olderThanMonths"], 12);
    // Both flags are required when reading: a missing one is an error, not a default, and the
    // number 1 is not accepted for true.
    EXPECT_THROW(Scope::fromJson(Json::parse(R"({"includePhotos": true})")), DecodingError);
    EXPECT_THROW(Scope::fromJson(Json::parse(R"({"includePhotos": 1, "includeVideos": true})")),
                 DecodingError);
}

// A small library with one asset of every kind the source tells apart.
class PhotosLibrary : public ::testing::Test {
protected:
    // The ages are picked for the scope tests: two years, two months, ten days, now, and no date
    // at all. The shared JPEG and movie are imported several times, so tests tell the assets apart
    // by identifier and by the names given here.
    void SetUp() override {
        const QString in = test.scratch("in");
        jpeg = writeJpeg(in + "/IMG_0001.JPG", {800, 600});
        mov = writeMov(in + "/IMG_0001.MOV", {320, 240}, 1.5);
        ASSERT_FALSE(mov.isEmpty()) << "ffmpeg could not make a movie";
        raw = sharedPath("samples/raw/DNG.dng");
        const QDateTime now = QDateTime::currentDateTimeUtc();

        // An empty name in a resource means the file's own name, here IMG_0001.JPG.
        PhotoAssetCreation favourite = TestPhotoLibrary::asset({{RT::photo, jpeg, {}}}, now.addYears(-2));
        favourite.favourite = true;
        photoID = test.import(favourite);
        videoID = test.import(TestPhotoLibrary::asset({{RT::video, mov, "CLIP.MOV"}}, now.addMonths(-2)));
        // A Live Photo is one asset with two resources, a still and its paired movie, so it counts
        // as a photo and not as a video.
        liveID =
            test.import(TestPhotoLibrary::asset({{RT::photo, jpeg, {}}, {RT::pairedVideo, mov, {}}}, now));
        // The RAW file is listed before the JPEG on purpose: code that simply took the first
        // resource as the main one would give the wrong name and size.
        rawID = test.import(TestPhotoLibrary::asset(
            {{RT::alternatePhoto, raw, {}}, {RT::photo, jpeg, "PAIR.JPG"}}, now.addDays(-10)));
        // The one asset without a capture date. It also stands for screenshots and bursts, so a
        // single import fills both of those albums.
        PhotoAssetCreation screenshot =
            TestPhotoLibrary::asset({{RT::photo, jpeg, "Screenshot.png"}}, std::nullopt);
        screenshot.extraSubtypes = PhotoSubtype::screenshot;
        screenshot.burstIdentifier = "BURST-1";
        screenshot.representsBurst = true;
        screenshotID = test.import(screenshot);
    }

    // GoogleTest builds a new fixture for each test, so the changes and deletions of one test do
    // not reach the next.
    TestPhotoLibrary test;
    QString jpeg, mov, raw;
    QString photoID, videoID, liveID, rawID, screenshotID;
};

// The list leaves out an album with nothing to show, and puts the user's own album after the
// built-in ones.
TEST_F(PhotosLibrary, AlbumsAreOfferedInOrderWithTheirCounts) {
    QString trip, emptied;
    // The identifier createAlbum returns can be used inside the same change request, before the
    // change is complete.
    test.change([&](PhotoChangeRequest& request) {
        trip = request.createAlbum("Trip");
        request.addAssets({liveID, videoID}, trip);
        emptied = request.createAlbum("Emptied");
        request.addAssets({photoID}, emptied);
    });
    PhotosSource::deleteAssets({photoID}); // its album has nothing left to show

    std::vector<std::pair<QString, qint64>> offered;
    for (const auto& album : PhotosSource::albums())
        offered.emplace_back(album.title, album.count);
    // Videos counts the clip alone, as the Live Photo's paired movie is not an asset of its own.
    // Trip holds the Live Photo and the clip, hence 2.
    const std::vector<std::pair<QString, qint64>> expected = {
        {"Screenshots", 1}, {"Videos", 1}, {"Bursts", 1}, {"Live Photos", 1}, {"RAW", 1}, {"Trip", 2}};
    EXPECT_EQ(offered, expected);
    EXPECT_EQ(PhotosSource::albums().back().id, trip);
}

TEST_F(PhotosLibrary, ScopesChooseTheAssetsTheyCover) {
    using Scope = PhotosSource::Scope;
    QString trip;
    test.change([&](PhotoChangeRequest& request) {
        trip = request.createAlbum("Trip");
        request.addAssets({liveID, videoID, photoID}, trip);
    });
    // Starts from the default scope, so each case below states just what it changes.
    const auto scope = [](auto change) {
        Scope s;
        change(s);
        return s;
    };
    // Of the five assets one is a video, so leaving videos out gives 4 and leaving photos out
    // gives 1. Older than one month covers the two-year-old photo and the two-month-old clip;
    // nothing is 36 months old. An album that no longer exists widens the scope to the library,
    // but the media filter still applies: 5 less the video is 4.
    const std::pair<Scope, qint64> cases[] = {
        {Scope{}, 5},
        {scope([](Scope& s) { s.includeVideos = false; }), 4},
        {scope([](Scope& s) { s.includePhotos = false; }), 1},
        {scope([](Scope& s) { s.includePhotos = s.includeVideos = false; }), 5}, // no media filter at all
        {scope([](Scope& s) { s.olderThanMonths = 1; }), 2},                     // undated never counts
        {scope([](Scope& s) { s.olderThanMonths = 36; }), 0},
        {scope([&](Scope& s) { s.albumID = trip; }), 3},
        {scope([&](Scope& s) { s.albumID = trip, s.includeVideos = false; }), 2},
        {scope([&](Scope& s) { s.albumID = "gone/L0/040", s.includeVideos = false; }),
         4}, // the whole library
    };
    for (const auto& [s, expected] : cases)
        EXPECT_EQ(PhotosSource::count(s), expected) << s.key().toStdString();

    // Fetched oldest first; undated first of all.
    std::vector<QString> order;
    // The empty arguments are the progress and cancel callbacks; fetch works without either.
    for (const auto& item : PhotosSource::fetch(Scope{}, {}, {}))
        order.push_back(*item.photosID);
    EXPECT_EQ(order, (std::vector<QString>{screenshotID, photoID, videoID, rawID, liveID}));
}

// Checks how an asset's resources fold into one item: name and fileSize come from the primary
// resource, while companionSize holds the size of the other one where there are two.
TEST_F(PhotosLibrary, ItemsDescribeTheirAssets) {
    std::map<QString, MediaItem> items;
    for (const auto& item : PhotosSource::fetch({}, {}, {}))
        items[*item.photosID] = item;
    const qint64 jpegSize = QFileInfo(jpeg).size();
    const qint64 movSize = QFileInfo(mov).size();

    const MediaItem& photo = items.at(photoID);
    EXPECT_EQ(photo.url, PhotosSource::url(photoID));
    EXPECT_EQ(photo.kind, MediaKind::photo);
    EXPECT_EQ(photo.name, "IMG_0001.JPG");
    EXPECT_EQ(photo.fileSize, jpegSize);
    EXPECT_EQ(photo.companionSize, 0);
    EXPECT_EQ(photo.pixelWidth, 800);
    EXPECT_FALSE(photo.duration);
    EXPECT_TRUE(photo.companions.empty());
    // A dated asset uses its capture date as the file date; the undated screenshot below shows the
    // other case.
    EXPECT_EQ(photo.fileDate, *photo.captureDate);
    EXPECT_TRUE(photo.fileModDate);

    const MediaItem& raw = items.at(rawID);
    // The item is RAW although its name and size come from the JPEG, with the RAW file counted as
    // the companion.
    EXPECT_EQ(raw.kind, MediaKind::raw);
    EXPECT_EQ(raw.name, "PAIR.JPG");
    EXPECT_EQ(raw.fileSize, jpegSize);
    // The local item hides the fixture's path of the same name, so the path needs this->.
    EXPECT_EQ(raw.companionSize, QFileInfo(this->raw).size());

    const MediaItem& live = items.at(liveID);
    EXPECT_TRUE(live.isLiveHint);
    EXPECT_EQ(live.fileSize, jpegSize);
    EXPECT_EQ(live.companionSize, movSize);

    const MediaItem& video = items.at(videoID);
    EXPECT_EQ(video.kind, MediaKind::video);
    EXPECT_EQ(video.name, "CLIP.MOV");
    EXPECT_EQ(video.fileSize, movSize);
    EXPECT_EQ(video.companionSize, 0);
    ASSERT_TRUE(video.duration);
    // The encoder need not end the clip at exactly 1.5 seconds, so the length is compared with
    // some slack.
    EXPECT_NEAR(*video.duration, 1.5, 0.2);

    const MediaItem& screenshot = items.at(screenshotID);
    EXPECT_TRUE(screenshot.isScreenshotHint);
    EXPECT_EQ(screenshot.burstHint, "BURST-1");
    EXPECT_FALSE(screenshot.captureDate);
    // Without a capture date the item still needs a file date; it must lie within a minute of now,
    // on either side.
    EXPECT_LE(std::abs(screenshot.fileDate.secsTo(QDateTime::currentDateTimeUtc())), 60);
    EXPECT_NE(PhotosSource::item(*PhotosSource::asset(photoID)).id, photo.id); // a new identity every time
}

// The primary resource is the one an item is named after. The choice goes by type before position:
// the plain photo beats the RAW, the RAW beats adjustment data, and for a video asset the movie
// beats a paired one, each of them standing second in its list.
TEST(PhotosSource, PrimaryAndArchivedResources) {
    const auto resource = [](qint64 row, int type) {
        return PhotoResource{row, "A", type, "image/jpeg", "f", 1};
    };
    PhotoAsset still;
    still.mediaType = PhotoMediaType::image;
    PhotoAsset video;
    video.mediaType = PhotoMediaType::video;
    const std::vector<PhotoResource> rawPair{resource(1, RT::alternatePhoto), resource(2, RT::photo)};
    const std::vector<PhotoResource> rawOnly{resource(1, RT::adjustmentData),
                                             resource(2, RT::alternatePhoto)};
    const std::vector<PhotoResource> clip{resource(1, RT::pairedVideo), resource(2, RT::video)};
    const std::vector<PhotoResource> renders{resource(1, RT::fullSizePhoto), resource(2, RT::adjustmentData)};
    EXPECT_EQ(PhotosSource::primaryResource(rawPair, still)->rowID, 2);
    EXPECT_EQ(PhotosSource::primaryResource(rawOnly, still)->rowID, 2);
    EXPECT_EQ(PhotosSource::primaryResource(clip, video)->rowID, 2);
    EXPECT_EQ(PhotosSource::primaryResource(renders, still)->rowID, 1); // else the first of the list
    // An asset without resources has no primary one, so callers must check the result before using
    // it.
    EXPECT_FALSE(PhotosSource::primaryResource({}, still));

    std::vector<PhotoResource> every;
    // One resource of each type code from 1 to 9, in order, so the result shows both which types
    // are archived and that their order is kept. Types 5 to 8 are dropped.
    for (int type = 1; type <= 9; ++type)
        every.push_back(resource(type, type));
    std::vector<int> kept;
    for (const auto& r : PhotosSource::archiveResources(every))
        kept.push_back(r.type);
    EXPECT_EQ(kept, (std::vector<int>{1, 2, 3, 4, 9}));
}

TEST(PhotosSource, FetchReportsProgressEveryTwoHundredAssets) {
    TestPhotoLibrary test;
    const QString jpeg = writeJpeg(test.scratch("in") + "/a.jpg", {16, 16});
    // The 450 assets are created in one change. The number is no multiple of 200, so the final
    // report differs from the last regular one.
    test.change([&](PhotoChangeRequest& request) {
        for (int i = 0; i < 450; ++i)
            request.createAsset(TestPhotoLibrary::asset({{RT::photo, jpeg, {}}}));
    });
    std::vector<std::pair<qint64, qint64>> reports;
    const auto items =
        PhotosSource::fetch({}, [&](qint64 done, qint64 total) { reports.emplace_back(done, total); }, {});
    EXPECT_EQ(items.size(), 450u);
    EXPECT_EQ(reports,
              (std::vector<std::pair<qint64, qint64>>{{0, 450}, {200, 450}, {400, 450}, {450, 450}}));

    int asked = 0;
    reports.clear();
    // The callback lets 300 assets pass and says yes at the 301st question. By then the reports at
    // 0 and 200 have been made, and the items gathered so far are thrown away: the result is
    // empty.
    EXPECT_TRUE(
        PhotosSource::fetch(
            {}, [&](qint64 d, qint64 t) { reports.emplace_back(d, t); }, [&] { return ++asked > 300; })
            .empty());
    EXPECT_EQ(asked, 301);         // asked before every asset
    EXPECT_EQ(reports.size(), 2u); // no final report after a cancel
}

TEST(PhotosSource, AccessIsAskedOfTheLibrary) {
    TestPhotoLibrary test;
    EXPECT_TRUE(PhotosSource::authorize());
    EXPECT_EQ(PhotosSource::status(), PhotoAuthorization::authorized);
    const std::pair<PhotoAuthorization, bool> answers[] = {{PhotoAuthorization::notDetermined, false},
                                                           {PhotoAuthorization::restricted, false},
                                                           {PhotoAuthorization::denied, false},
                                                           {PhotoAuthorization::authorized, true},
                                                           {PhotoAuthorization::limited, true}};
    // No prompt is installed yet, so an undecided status counts as refused. Limited access counts
    // as granted.
    for (const auto& [status, granted] : answers) {
        test.library().setAuthorizationStatus(status);
        EXPECT_EQ(PhotosSource::authorize(), granted) << static_cast<int>(status);
    }
    test.library().setAuthorizationStatus(PhotoAuthorization::notDetermined);
    // With a prompt installed, an undecided status makes authorize ask, and the answer becomes the
    // library's status.
    LocalPhotoLibrary::setAuthorizationPrompt([](const QString&) { return PhotoAuthorization::limited; });
    EXPECT_TRUE(PhotosSource::authorize());
    EXPECT_EQ(PhotosSource::status(), PhotoAuthorization::limited);
}

TEST_F(PhotosLibrary, StreamsEveryResourceIntoEveryFolderOnce) {
    const QString first = test.scratch("drive1/2024");
    const QString second = test.scratch("drive2/2024");
    // A stale partial of an earlier run is replaced, not appended to.
    const QString stale = first + "/IMG_0001.JPG" + PhotosSource::partialSuffix;
    QFile staleFile(stale);
    ASSERT_TRUE(staleFile.open(QIODevice::WriteOnly) && staleFile.write(QByteArray(5000, 'x')) == 5000);
    // QFile buffers its writes; closing puts the stale bytes on disk before the stream starts.
    staleFile.close();

    qint64 progressSum = 0;
    std::vector<QString> asked;
    // The naming callback notes each name and returns it unchanged, which shows that it runs once
    // per resource and not once per folder.
    const auto streamed = PhotosSource::stream(
        liveID, [&](const QString& name) { return asked.push_back(name), name; },
        {QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}, [&](qint64 n) { progressSum += n; }, {});

    EXPECT_EQ(asked, (std::vector<QString>{"IMG_0001.JPG", "IMG_0001.MOV"}));
    ASSERT_EQ(streamed.size(), 2u);
    const std::pair<QString, QString> sources[] = {{"IMG_0001.JPG", jpeg}, {"IMG_0001.MOV", mov}};
    qint64 total = 0;
    for (size_t i = 0; i < streamed.size(); ++i) {
        const auto& record = streamed[i];
        const auto& [name, source] = sources[i];
        EXPECT_EQ(record.originalName, name);
        EXPECT_EQ(record.sha256, sha256(source));
        EXPECT_EQ(record.bytes, QFileInfo(source).size());
        ASSERT_EQ(record.partials.size(), 2u);
        // The suffix is spelled out instead of using partialSuffix, so a change to the constant is
        // noticed here. Partials come in the order of the destinations, and stream leaves them
        // under this name.
        EXPECT_EQ(record.partials[0].toLocalFile(), first + "/" + name + ".brindlow-partial");
        EXPECT_EQ(record.partials[1].toLocalFile(), second + "/" + name + ".brindlow-partial");
        for (const QUrl& partial : record.partials)
            EXPECT_EQ(bytesOf(partial.toLocalFile()), bytesOf(source));
        total += record.bytes;
    }
    // Progress counts the bytes read from the library once, however many folders they go to: with
    // two destinations the sum is still the size of the two files, not double.
    EXPECT_EQ(progressSum, total);

    // Without destinations the data are still read and hashed.
    const auto hashedOnly = PhotosSource::stream(videoID, sameNames(), {}, {}, {});
    ASSERT_EQ(hashedOnly.size(), 1u);
    EXPECT_EQ(hashedOnly[0].originalName, "CLIP.MOV");
    EXPECT_EQ(hashedOnly[0].sha256, sha256(mov));
    EXPECT_TRUE(hashedOnly[0].partials.empty());
}

TEST_F(PhotosLibrary, StreamFailuresNameTheirCause) {
    const QString out = test.scratch("out");
    const std::vector<QUrl> into{QUrl::fromLocalFile(out)};

    const BrindlowError gone =
        brindlowError([&] { PhotosSource::stream("no such asset", sameNames(), into, {}, {}); });
    EXPECT_EQ(gone.code(), PhotosSource::assetGone);
    EXPECT_EQ(gone.message(), "That photo is no longer in your Photos library.");

    // The stream does not create a missing destination folder; the caller has to make it first.
    const QString missingFolder = test.scratch("x") + "/not made";
    const BrindlowError unwritable = brindlowError(
        [&] { PhotosSource::stream(photoID, sameNames(), {QUrl::fromLocalFile(missingFolder)}, {}, {}); });
    EXPECT_EQ(unwritable.code(), PhotosSource::unwritableFolder);
    EXPECT_EQ(unwritable.message(), "Can't write to " + missingFolder);

    // A destination name must be one plain file name: nothing is written outside the folder.
    for (const QString& name : {QStringLiteral(".."), QStringLiteral("../escape.jpg"),
                                QStringLiteral("a/b.jpg"), QStringLiteral("."), QStringLiteral("")}) {
        // The error names the destination folder, not the rejected name. The empty name is refused
        // like the ones with slashes or dots.
        const BrindlowError refused = brindlowError(
            [&] { PhotosSource::stream(photoID, [&](const QString&) { return name; }, into, {}, {}); });
        EXPECT_EQ(refused.code(), PhotosSource::unwritableFolder) << name.toStdString();
        EXPECT_EQ(refused.message(), "Can't write to " + out);
    }
    // Checks the destination and also the folder above it, which is where "../escape.jpg" would
    // have landed.
    EXPECT_TRUE(filesIn(out).isEmpty());
    EXPECT_TRUE(filesIn(test.scratch("")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(test.scratch("") + "/escape.jpg.brindlow-partial"));

    // An asset with only renders has nothing to archive: no record, nothing created.
    const QString render = test.import(TestPhotoLibrary::asset({{RT::fullSizePhoto, jpeg, {}}}));
    EXPECT_TRUE(PhotosSource::stream(render, sameNames(), into, {}, {}).empty());
    EXPECT_TRUE(filesIn(out).isEmpty());
}

TEST(PhotosSource, ACancelledOrFailedTransferLeavesNoPartials) {
    TestPhotoLibrary test;
    const QString big = writeNoisyJpeg(test.scratch("in") + "/BIG.JPG", {1600, 1200});
    // The photo must span more than two chunks, or the transfer could be over before a cancel
    // after its first chunk takes effect.
    ASSERT_GT(QFileInfo(big).size(), 2 * LocalPhotoLibrary::chunkSize);
    const QString mov = writeMov(test.scratch("in") + "/BIG.MOV", {64, 64}, 0.5);
    ASSERT_FALSE(mov.isEmpty());
    // The movie is listed first, so it is already finished when the photo is cancelled.
    const QString id =
        test.import(TestPhotoLibrary::asset({{RT::pairedVideo, mov, {}}, {RT::photo, big, {}}}));
    const QString out1 = test.scratch("one"), out2 = test.scratch("two");
    const std::vector<QUrl> into{QUrl::fromLocalFile(out1), QUrl::fromLocalFile(out2)};

    // Cancelled during the second resource: after its first chunk, writing stops.
    int chunks = 0;
    std::atomic<bool> cancelled = false;
    const BrindlowError cancel = brindlowError([&] {
        // The small movie arrives as one chunk, so the second progress call belongs to the photo's
        // first chunk. The count of 2 checked below shows that no further chunk was reported after
        // the cancel.
        PhotosSource::stream(
            id, sameNames(), into,
            [&](qint64) {
                if (++chunks == 2) cancelled = true;
            },
            [&] { return cancelled.load(); });
    });
    // A cancel reaches the caller as transferFailed, with the cancellation's own text at the end
    // of the message.
    EXPECT_EQ(cancel.code(), PhotosSource::transferFailed);
    EXPECT_TRUE(cancel.message().startsWith("Couldn't download “BIG.JPG” from iCloud: "))
        << cancel.message().toStdString();
    EXPECT_TRUE(cancel.message().endsWith(CancellationError().message()));
    EXPECT_EQ(chunks, 2);
    // The finished movie's partials stay for the caller; the cancelled photo's are gone.
    EXPECT_EQ(filesIn(out1), QStringList{"BIG.MOV.brindlow-partial"});
    EXPECT_EQ(filesIn(out2), QStringList{"BIG.MOV.brindlow-partial"});

    // The library cannot deliver: its own error, and again no partials of that resource.
    for (const QString& file : test.storedFiles("*.JPG"))
        QFile::remove(file);
    // The stored photo is gone but the movie is not, so this run writes the movie's partials again
    // and then fails on the photo.
    const BrindlowError failed = brindlowError([&] { PhotosSource::stream(id, sameNames(), into, {}, {}); });
    EXPECT_EQ(failed.code(), PhotosSource::transferFailed);
    EXPECT_TRUE(failed.message().contains("No such file or directory")) << failed.message().toStdString();
    EXPECT_EQ(filesIn(out1), QStringList{"BIG.MOV.brindlow-partial"});
}

// A drive that fills up during the transfer: the stream fails with the write's error and leaves no
// partial file of the resource on any destination, whichever comes first.
TEST(PhotosSource, AStreamIntoAFullDriveFailsAndLeavesNoPartial) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    TestPhotoLibrary test;
    const QString big = writeNoisyJpeg(test.scratch("in") + "/BIG.JPG", {1600, 1200});
    ASSERT_GT(QFileInfo(big).size(), 2 * LocalPhotoLibrary::chunkSize);
    const QString id = test.import(TestPhotoLibrary::asset({{RT::photo, big, {}}}));
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Full"), 1);
    const QUrl roomy = QUrl::fromLocalFile(test.scratch("roomy"));

    // Both orders matter: when the write to one drive fails, the other may or may not have
    // received the same chunk, and its partial has to go in either case.
    for (const std::vector<QUrl>& into :
         {std::vector<QUrl>{drive.url(), roomy}, std::vector<QUrl>{roomy, drive.url()}}) {
        const BrindlowError full =
            brindlowError([&] { PhotosSource::stream(id, sameNames(), into, {}, {}); });
        EXPECT_EQ(full.code(), PhotosSource::transferFailed);
        EXPECT_TRUE(full.message().startsWith("Couldn't download “BIG.JPG” from iCloud: "))
            << full.message().toStdString();
        // The expected text is taken from the system, so the check does not depend on how it words
        // the error.
        EXPECT_TRUE(full.message().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
            << full.message().toStdString();
        EXPECT_TRUE(filesIn(drive.mountPoint()).isEmpty());
        EXPECT_TRUE(filesIn(roomy.toLocalFile()).isEmpty());
    }
}

// Whatever the library's database says, a file outside the library folder is never streamed nor
// shown: a stored path that is absolute, climbs with "..", or passes a link inside the library.
TEST_F(PhotosLibrary, StreamsNothingStoredOutsideTheLibrary) {
    // The victim is a real, readable JPEG, so a missing picture below means the path was refused
    // and not that decoding failed.
    const QString victim = writeJpeg(test.scratch("outside") + "/victim.jpg", {64, 64});
    const QString out = test.scratch("out");
    for (const QString& path : test.pathsLeadingTo(victim)) {
        const QString id = test.plantAsset(path);
        const BrindlowError refused =
            brindlowError([&] { PhotosSource::stream(id, sameNames(), {QUrl::fromLocalFile(out)}, {}, {}); });
        EXPECT_EQ(refused.code(), PhotosSource::transferFailed) << path.toStdString();
        EXPECT_TRUE(filesIn(out).isEmpty()) << path.toStdString();
        EXPECT_FALSE(PhotosSource::image(id, 32)) << path.toStdString();
    }
}

// The size is a limit on the longer side, with the shape kept: 800 × 600 at 360 gives 600 × 360 /
// 800 = 270 rows. A size of 0 asks for the full picture, and a video gives a frame scaled the same
// way, 320 × 240 to 100 × 75.
TEST_F(PhotosLibrary, PicturesComeAtTheirFinalSize) {
    const auto fitted = PhotosSource::image(photoID, 360);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->size(), QSize(360, 270)); // not the small degraded stand-in
    const auto full = PhotosSource::image(photoID, 0);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), QSize(800, 600));
    const auto frame = PhotosSource::image(videoID, 100);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), QSize(100, 75));
    EXPECT_FALSE(PhotosSource::image("no such asset", 360));

    const QString heic = writeHeic(test.scratch("in") + "/IMG_0002.HEIC", {1024, 768}, 128);
    ASSERT_FALSE(heic.isEmpty()) << "heif-enc could not make a HEIC";
    const auto heicImage =
        PhotosSource::image(test.import(TestPhotoLibrary::asset({{RT::photo, heic, {}}})), 512);
    ASSERT_TRUE(heicImage);
    EXPECT_EQ(heicImage->size(), QSize(512, 384));

    const QString sample = sharedPath("samples/heic/iphone_13_pro_max.HEIC");
    if (QFileInfo::exists(sample)) {
        const auto camera =
            PhotosSource::image(test.import(TestPhotoLibrary::asset({{RT::photo, sample, {}}})), 300);
        ASSERT_TRUE(camera);
        // Just the longer side is compared, which holds whichever way up the picture is.
        EXPECT_EQ(std::max(camera->width(), camera->height()), 300);
    }
}

TEST_F(PhotosLibrary, DeletionMovesAssetsToRecentlyDeleted) {
    int confirmations = 0;
    // The confirmation is asked once per deletion request, not once per asset: three identifiers
    // below raise the count by one.
    LocalPhotoLibrary::setDeletionConfirmation([&](int) { return ++confirmations, true; });
    PhotosSource::deleteAssets({});
    EXPECT_EQ(confirmations, 0); // nothing asked of the library

    // An unknown identifier is passed over and does not stop the others: two of the five assets
    // go, three stay.
    PhotosSource::deleteAssets({photoID, videoID, "no such asset"});
    EXPECT_EQ(confirmations, 1);
    EXPECT_EQ(PhotosSource::count({}), 3);
    EXPECT_FALSE(PhotosSource::asset(photoID));
    EXPECT_EQ(test.library().recentlyDeleted().size(), 2u);

    LocalPhotoLibrary::setDeletionConfirmation([](int) { return false; });
    // A declined confirmation becomes the notDeleted error, and the asset stays in the library.
    const BrindlowError declined = brindlowError([&] { PhotosSource::deleteAssets({liveID}); });
    EXPECT_EQ(declined.code(), PhotosSource::notDeleted);
    EXPECT_EQ(declined.message(), "Photos didn't delete them.");
    EXPECT_TRUE(PhotosSource::asset(liveID));

    // The library's own error passes through unchanged.
    test.library().setAuthorizationStatus(PhotoAuthorization::denied);
    const BrindlowError refused = brindlowError([&] { PhotosSource::deleteAssets({liveID}); });
    // The domain tells the two failures apart: a refusal by the library keeps its own and is not
    // turned into notDeleted.
    EXPECT_EQ(refused.domain(), "PhotoLibrary");
}
