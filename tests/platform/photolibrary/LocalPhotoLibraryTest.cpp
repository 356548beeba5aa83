// The photo library layer on a real library folder: import, fetches and albums, data and image
// requests, Recently Deleted, access, and what an interrupted change leaves.
#include "platform/photolibrary/LocalPhotoLibrary.h"

#include "core/Errors.h"
#include "support/EnvironmentArray.h"
#include "support/GeneratedMedia.h"
#include "support/PhotoLibraryFixture.h"
#include "support/SharedFiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include "support/QtPrint.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>

namespace {

using namespace GeneratedMedia;
namespace RT = PhotoResourceType;

// Drives a real library folder on disk through TestPhotoLibrary and checks what callers get back,
// which files are stored, and what a second library object finds when it opens the same folder.
// Changes go through test.change or test.import, which throw when the change fails. Data and image
// requests answer through handlers, so the helpers here gather the answers into plain values that
// a test can compare. The deletion confirmation and the authorisation prompt are static settings,
// shared by the library objects of the whole process.
const auto bytesOf = TestPhotoLibrary::bytesOf;

// One call of the image handler. The error itself is not kept, only whether there was one, so a
// failed request still shows up as a delivery.
struct Delivery {
    QImage image;
    bool degraded = false;
    bool failed = false;
};

// Collects the deliveries of one request in the order they came. The request is synchronous, so
// the handler has run for the last time when the call returns, and the local vector can be filled
// by reference and returned without waiting.
std::vector<Delivery>
requestImage(LocalPhotoLibrary& library, const PhotoAsset& asset, QSize target,
             PhotoImageDeliveryMode deliveryMode = PhotoImageDeliveryMode::highQuality) {
    PhotoImageRequestOptions options;
    options.deliveryMode = deliveryMode;
    options.synchronous = true;
    std::vector<Delivery> deliveries;
    library.requestImage(asset, target, PhotoContentMode::aspectFit, options,
                         [&](const QImage& image, const PhotoImageInfo& info) {
                             deliveries.push_back({image, info.degraded, info.error != nullptr});
                         });
    return deliveries;
}

// What one data request delivered: the joined bytes, the size of each chunk in order, and the
// error from the completion, which stays null on success.
struct Received {
    QByteArray bytes;
    std::vector<qint64> chunks;
    std::exception_ptr error;
    bool onCallerThread = false;
};

// Turns the asynchronous data request into a blocking call. The handlers write to locals by
// reference, so the function must not return before the completion has run. Waiting on the future
// ensures that, and it also makes the writes of the other thread visible here.
Received readResource(LocalPhotoLibrary& library, const PhotoResource& resource) {
    Received received;
    std::promise<void> done;
    const auto caller = std::this_thread::get_id();
    library.requestData(
        resource, {},
        [&](QByteArrayView chunk) {
            received.bytes.append(chunk.data(), chunk.size());
            received.chunks.push_back(chunk.size());
            // Once set, the flag stays set, so a single chunk delivered on the caller's thread is
            // enough to show.
            received.onCallerThread |= std::this_thread::get_id() == caller;
        },
        [&](std::exception_ptr error) {
            // The error is stored before the promise is fulfilled, since the waiting thread may
            // return the result at once after that.
            received.error = error;
            done.set_value();
        });
    done.get_future().wait();
    return received;
}

// Throws instead of using an ASSERT macro, because those return without a value and cannot be used
// in a function that returns one. The exception fails the calling test.
PhotoAsset only(const std::vector<PhotoAsset>& assets) {
    if (assets.size() != 1) throw std::runtime_error("expected exactly one asset");
    return assets.front();
}

} // namespace

TEST(LocalPhotoLibrary, ImportsFilesAsAssetsWithTheirPropertiesAndAlbums) {
    TestPhotoLibrary test;
    auto& library = test.library();
    const QString jpeg = writeJpeg(test.scratch("in") + "/IMG_0001.JPG", {640, 480});
    const QString mov = writeMov(test.scratch("in") + "/IMG_0002.MOV", {320, 240}, 1.0);
    ASSERT_FALSE(mov.isEmpty()) << "ffmpeg could not make a movie";
    const QString raw = sharedPath("samples/raw/DNG.dng");

    PhotoAssetCreation favourite = TestPhotoLibrary::asset({{RT::photo, jpeg, {}}});
    favourite.favourite = true;
    const QString photoID = test.import(favourite);
    const QString videoID = test.import(TestPhotoLibrary::asset({{RT::video, mov, {}}}));
    // Two resources in one creation make one asset: the photo with its paired video becomes a live
    // photo.
    const QString liveID =
        test.import(TestPhotoLibrary::asset({{RT::photo, jpeg, {}}, {RT::pairedVideo, mov, {}}}));
    // The raw file comes first in the list as the alternate, yet the asset still needs a plain
    // photo beside it.
    const QString rawID =
        test.import(TestPhotoLibrary::asset({{RT::alternatePhoto, raw, {}}, {RT::photo, jpeg, {}}}));

    const PhotoAsset photo = only(library.fetchAssetsWithIdentifiers({photoID}));
    EXPECT_EQ(photo.mediaType, PhotoMediaType::image);
    EXPECT_EQ(photo.pixelWidth, 640);
    EXPECT_EQ(photo.pixelHeight, 480);
    EXPECT_TRUE(photo.favourite);
    EXPECT_TRUE(photo.localIdentifier.endsWith("/L0/001"));

    const PhotoAsset video = only(library.fetchAssetsWithIdentifiers({videoID}));
    EXPECT_EQ(video.mediaType, PhotoMediaType::video);
    EXPECT_EQ(video.pixelWidth, 320);
    // The encoder works in whole frames, so the length may differ a little from the second that
    // was asked for.
    EXPECT_NEAR(video.duration, 1.0, 0.2);

    const PhotoAsset live = only(library.fetchAssetsWithIdentifiers({liveID}));
    EXPECT_EQ(live.mediaSubtypes & PhotoSubtype::live, PhotoSubtype::live);
    const auto liveResources = library.resources(live);
    // The checks below index into the list, so a wrong size has to end the test here.
    ASSERT_EQ(liveResources.size(), 2u);
    EXPECT_EQ(liveResources[0].type, RT::photo);
    EXPECT_EQ(liveResources[0].originalFilename, "IMG_0001.JPG");
    EXPECT_EQ(liveResources[0].uniformTypeIdentifier, "image/jpeg");
    EXPECT_EQ(liveResources[0].fileSize, QFileInfo(jpeg).size());
    EXPECT_EQ(liveResources[1].type, RT::pairedVideo);
    EXPECT_EQ(liveResources[1].uniformTypeIdentifier, "video/quicktime");
    EXPECT_EQ(readResource(library, liveResources[1]).bytes, bytesOf(mov));

    // Smart albums follow the assets; the originals stay where they were.
    const auto countIn = [&](qint64 subtype) {
        return library.fetchAssets(library.fetchCollections(PhotoCollectionType::smartAlbum, subtype).at(0))
            .size();
    };
    EXPECT_EQ(countIn(PhotoCollectionSubtype::smartAlbumFavourites), 1u);
    EXPECT_EQ(countIn(PhotoCollectionSubtype::smartAlbumVideos), 1u);
    EXPECT_EQ(countIn(PhotoCollectionSubtype::smartAlbumLivePhotos), 1u);
    EXPECT_EQ(countIn(PhotoCollectionSubtype::smartAlbumRAW), 1u);
    EXPECT_EQ(only(library.fetchAssets(library.fetchCollections(PhotoCollectionType::smartAlbum,
                                                                PhotoCollectionSubtype::smartAlbumRAW)[0]))
                  .localIdentifier,
              rawID);
    EXPECT_TRUE(QFileInfo::exists(jpeg));
    // One stored file per resource, with no sharing between assets: 1 for the photo, 1 for the
    // video, 2 for the live photo and 2 for the raw pair make 6, although the same JPEG was
    // imported three times.
    EXPECT_EQ(test.storedFileCount(), 6);

    QString albumID;
    test.change([&](PhotoChangeRequest& request) {
        // The new album's identifier is usable within the same change, so the album can be created
        // and filled in one step.
        albumID = request.createAlbum("Trip");
        // The unknown identifier is skipped without failing the change, which is why two members
        // are expected below and not three.
        request.addAssets({videoID, photoID, "no such asset"}, albumID);
    });
    const auto albums = library.fetchCollections(PhotoCollectionType::album, PhotoCollectionSubtype::any);
    ASSERT_EQ(albums.size(), 1u);
    EXPECT_EQ(albums[0].localizedTitle, "Trip");
    EXPECT_EQ(library.fetchCollection(albumID), albums[0]);
    const auto members = library.fetchAssets(albums[0]);
    ASSERT_EQ(members.size(), 2u);
    // The video was imported after the photo but added to the album before it, so this tells the
    // album's order from the order of import.
    EXPECT_EQ(members[0].localIdentifier, videoID); // the order they were added in
}

TEST(LocalPhotoLibrary, RefusedImportsLeaveNothingBehind) {
    // Which sets of resources may form an asset. A photo or a video stands alone, an alternate
    // photo or a paired video needs a photo beside it, and a repeated type, an empty list or
    // adjustment data is refused.
    const std::pair<std::vector<int>, bool> combinations[] = {
        {{RT::photo}, true},
        {{RT::video}, true},
        {{RT::alternatePhoto, RT::photo, RT::pairedVideo}, true},
        {{RT::video, RT::pairedVideo}, false},
        {{RT::photo, RT::photo}, false},
        {{RT::alternatePhoto}, false},
        {{}, false},
        {{RT::photo, RT::adjustmentData}, false},
    };
    for (const auto& [types, supported] : combinations)
        EXPECT_EQ(LocalPhotoLibrary::supportsResourceTypes(types), supported) << types.size();

    TestPhotoLibrary test;
    const QString jpeg = writeJpeg(test.scratch("in") + "/a.jpg", {64, 64});
    const QString mov = writeMov(test.scratch("in") + "/b.mov", {64, 64}, 0.5);
    ASSERT_FALSE(mov.isEmpty());
    // The second asset of the change is refused, so the first is not made either.
    EXPECT_THROW(test.change([&](PhotoChangeRequest& request) {
        // This asset is valid by itself, so only the failure of its neighbour can keep it out.
        request.createAsset(TestPhotoLibrary::asset({{RT::photo, jpeg, {}}}));
        request.createAsset(TestPhotoLibrary::asset({{RT::video, mov, {}}, {RT::pairedVideo, mov, {}}}));
    }),
                 BrindlowError);
    // The resource type is fine here and the source file is absent, so the failure comes from the
    // file system and not from the check of types.
    EXPECT_THROW(test.import(TestPhotoLibrary::asset({{RT::photo, test.scratch("in") + "/missing.jpg", {}}})),
                 FileSystemError);
    EXPECT_TRUE(test.library().fetchAssets().empty());
    // No file may remain either, including a copy of the JPEG whose asset was valid.
    EXPECT_EQ(test.storedFileCount(), 0);
}

// A change that stopped between copying its files and committing leaves them listed as pending;
// the next open removes them.
TEST(LocalPhotoLibrary, CopiesOfAnUnfinishedChangeAreRemovedOnOpen) {
    TestPhotoLibrary test;
    const QString jpeg = writeJpeg(test.scratch("in") + "/a.jpg", {64, 64});
    const QString kept = test.import(TestPhotoLibrary::asset({{RT::photo, jpeg, {}}}));
    // This stands for a copy that was made before its change could commit: a file in the originals
    // folder that has a row in pending_files and no asset.
    const QString orphan = test.path() + "/originals/0/0000-orphan.jpg";
    QDir().mkpath(QFileInfo(orphan).path());
    QFile::copy(jpeg, orphan);
    // The path in the row is relative to the library folder, while the file above was made with
    // its full path.
    test.execute("INSERT INTO pending_files(path) VALUES('originals/0/0000-orphan.jpg')");

    // Opening the folder a second time is what triggers the clearing; the first library object is
    // still alive meanwhile.
    LocalPhotoLibrary reopened(test.path());
    EXPECT_EQ(reopened.fetchAssets().size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(orphan));
    EXPECT_EQ(only(reopened.fetchAssets()).localIdentifier, kept);
    // Only the listed leftover goes. The kept asset's own file is not touched.
    EXPECT_EQ(test.storedFileCount(), 1);
}

// The database is a file any program can write, so a stored path that leads out of the library
// folder (absolute, climbing with "..", or through a link inside it) is never read, copied or
// deleted: not by requests, not when purging Recently Deleted, not when clearing leftovers on open.
TEST(LocalPhotoLibrary, StoredPathsNeverLeadOutOfTheLibrary) {
    TestPhotoLibrary test;
    auto& library = test.library();
    const QString jpeg = writeJpeg(test.scratch("in") + "/a.jpg", {64, 64});
    const PhotoAsset kept = only(
        library.fetchAssetsWithIdentifiers({test.import(TestPhotoLibrary::asset({{RT::photo, jpeg, {}}}))}));
    // Two separate files are used because they meet different code: this one is reached by
    // requests and by the purge, the other by the clearing on open.
    const QString stored = writeJpeg(test.scratch("outside") + "/stored.jpg", {64, 64});
    const QString pending = writeJpeg(test.scratch("outside") + "/pending.jpg", {64, 48});
    const QByteArray storedBytes = bytesOf(stored), pendingBytes = bytesOf(pending);

    // Several spellings that all end at the same outside file, so every way out is tried against
    // each kind of request.
    const QStringList hostile = test.pathsLeadingTo(stored);
    for (const QString& path : hostile) {
        SCOPED_TRACE(path.toStdString());
        const PhotoAsset asset = only(library.fetchAssetsWithIdentifiers({test.plantAsset(path)}));
        // The asset and its resource can still be listed. The refusal comes when the data is asked
        // for.
        const PhotoResource resource = library.resources(asset).at(0);
        const Received received = readResource(library, resource);
        EXPECT_TRUE(received.error);
        // The error alone is not enough: bytes handed over before the failure would already have
        // left the library.
        EXPECT_TRUE(received.bytes.isEmpty());
        const QString copy = test.scratch("out") + "/copy.jpg";
        std::promise<std::exception_ptr> written;
        library.writeData(resource, copy, {}, [&](std::exception_ptr e) { written.set_value(e); });
        EXPECT_TRUE(written.get_future().get());
        EXPECT_FALSE(QFileInfo::exists(copy));
        // Clears the target for the next round. A copy left here would make the next writeData
        // fail because the file exists, and the path check would go untested.
        QFile::remove(copy);
        const auto deliveries = requestImage(library, asset, {32, 32});
        // A failed image request still calls its handler, exactly once and with the error, so a
        // caller is not left waiting.
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_TRUE(deliveries[0].failed);
    }
    // Purging them removes the assets for good and leaves their outside files alone.
    test.execute("UPDATE assets SET trashed_date = unixepoch('now') - 40 * 86400 WHERE identifier LIKE "
                 "'PLANTED-%'");
    // The trash date was set 40 days back, beyond the thirty days of waiting, so the planted
    // assets are due now. The imported one was not trashed and stays.
    library.purgeExpired();
    EXPECT_TRUE(library.recentlyDeleted().empty());
    EXPECT_EQ(bytesOf(stored), storedBytes);

    // Opening clears the list of leftovers of a crash; outside files stay.
    for (const QString& path : test.pathsLeadingTo(pending))
        test.execute("INSERT INTO pending_files(path) VALUES('" + QString(path).replace("'", "''") + "')");
    // The quotes in the paths were doubled for the SQL text above, so each row holds the path as
    // it was given. This open then works through those rows.
    LocalPhotoLibrary reopened(test.path());
    EXPECT_EQ(only(reopened.fetchAssets()).localIdentifier, kept.localIdentifier);
    EXPECT_EQ(bytesOf(pending), pendingBytes);
    // Paths inside the library still work.
    EXPECT_EQ(readResource(reopened, reopened.resources(kept).at(0)).bytes, bytesOf(jpeg));
}

// The importing half of the next test, run in a child process that the test kills mid-copy.
TEST(LocalPhotoLibraryCrash, ImportingChild) {
    // The parent passes the folder in the environment. In an ordinary run of the whole suite the
    // variable is empty and the test skips itself.
    const QString folder = QFile::decodeName(qgetenv("BRINDLOW_CRASH_LIBRARY"));
    if (folder.isEmpty())
        GTEST_SKIP() << "runs only as the child process of AKilledImportLeavesTheLibraryWhole";
    LocalPhotoLibrary library(folder);
    // Changes are refused without access, so the child grants it to itself before importing.
    library.setAuthorizationStatus(PhotoAuthorization::authorized);
    std::promise<void> done;
    library.performChanges(
        [](PhotoChangeRequest& request) {
            request.createAsset(TestPhotoLibrary::asset(
                {{RT::video, QFile::decodeName(qgetenv("BRINDLOW_CRASH_FILE")), {}}}));
        },
        [&](bool, std::exception_ptr) { done.set_value(); });
    // Keeps the process alive while the import runs on the library's thread. Usually the kill
    // arrives during this wait.
    done.get_future().wait();
}

// A process killed in the middle of an import leaves the library as if the import never began (or,
// had it committed already, with the whole asset).
TEST(LocalPhotoLibrary, AKilledImportLeavesTheLibraryWhole) {
    TestPhotoLibrary test;
    const QString kept = test.import(
        TestPhotoLibrary::asset({{RT::photo, writeJpeg(test.scratch("in") + "/a.jpg", {64, 64}), {}}}));
    const QString huge = test.scratch("in") + "/huge.mov";
    // 768 MiB, or 805306368 bytes, so that the copy is likely to last long enough to be caught in
    // the middle.
    constexpr qint64 hugeSize = 768ll * 1024 * 1024;
    // Resizing an empty file sets its length without writing the contents, so making the source is
    // quick.
    QFile sparse(huge);
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize(hugeSize));
    sparse.close();

    // The child is this same test program, started with a filter for the one importing test. The
    // loop below polls for a second stored file, the first being the kept JPEG, and it also ends
    // if the child stops by itself.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("BRINDLOW_CRASH_LIBRARY", test.path());
    environment.insert("BRINDLOW_CRASH_FILE", huge);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=LocalPhotoLibraryCrash.ImportingChild"});
    ASSERT_TRUE(child.waitForStarted());
    // Wait for the copy to begin, then kill the importer without warning.
    while (test.storedFileCount() < 2 && child.state() == QProcess::Running)
        QThread::msleep(2);
    // Only while it has an id: a child that ended by itself has 0, and kill(0) reaches the whole
    // process group, the test runner too.
    if (const qint64 pid = child.processId(); pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    // Waits until the process is really gone, so that it no longer writes to the folder when the
    // library is opened again.
    child.waitForFinished();

    LocalPhotoLibrary reopened(test.path());
    const auto assets = reopened.fetchAssets();
    if (assets.size() == 2) { // killed only after the commit: the new asset is complete
        EXPECT_EQ(reopened.resources(assets[1]).at(0).fileSize, hugeSize);
        EXPECT_EQ(test.storedFileCount(), 2);
        return;
    }
    // Killed before the commit: the asset is absent, and the partial copy must have been removed
    // by the open above, leaving the one file of the kept photo.
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0].localIdentifier, kept);
    EXPECT_EQ(test.storedFileCount(), 1);
}

TEST(LocalPhotoLibrary, FetchOptionsFilterAndSort) {
    TestPhotoLibrary test;
    auto& library = test.library();
    const QString jpeg = writeJpeg(test.scratch("in") + "/a.jpg", {64, 48});
    const QString mov = writeMov(test.scratch("in") + "/b.mov", {64, 48}, 0.5);
    ASSERT_FALSE(mov.isEmpty());
    // Taken once, so that all dates below keep their distances however long the imports take.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString newer = test.import(TestPhotoLibrary::asset({{RT::photo, jpeg, {}}}, now.addDays(-1)));
    const QString older = test.import(TestPhotoLibrary::asset({{RT::video, mov, {}}}, now.addYears(-2)));
    const QString undated = test.import(TestPhotoLibrary::asset({{RT::photo, jpeg, {}}}, std::nullopt));
    // Three years old, so it would sort before the video if the hidden filter failed, and it would
    // also pass the date filter further down.
    PhotoAssetCreation hidden = TestPhotoLibrary::asset({{RT::photo, jpeg, {}}}, now.addYears(-3));
    hidden.hidden = true;
    test.import(hidden);
    std::vector<QString> burst;
    for (int i = 0; i < 3; ++i) {
        // The three frames lie one second apart, 3600, 3599 and 3598 seconds ago, which makes them
        // newer than the photo from yesterday.
        PhotoAssetCreation frame = TestPhotoLibrary::asset({{RT::photo, jpeg, {}}}, now.addSecs(-3600 + i));
        frame.burstIdentifier = "B1";
        // The middle frame stands for the burst, so neither taking the first nor taking the last
        // frame would pass.
        frame.representsBurst = i == 1;
        burst.push_back(test.import(frame));
    }

    // Reduces assets to their identifiers, so that one comparison checks both the members and
    // their order.
    const auto ids = [](const std::vector<PhotoAsset>& assets) {
        std::vector<QString> result;
        for (const auto& a : assets)
            result.push_back(a.localIdentifier);
        return result;
    };
    PhotoFetchOptions sorted;
    sorted.sort = PhotoFetchOptions::Sort::creationDateAscending;
    // Undated first, then by date; one frame of the burst; no hidden asset.
    EXPECT_EQ(ids(library.fetchAssets(sorted)), (std::vector<QString>{undated, older, newer, burst[1]}));
    // The other two frames join the four assets found above, which makes 6.
    sorted.includeAllBurstAssets = true;
    EXPECT_EQ(library.fetchAssets(sorted).size(), 6u);
    // The options add up: with the burst setting still on, the hidden asset makes 7, which is
    // everything imported.
    sorted.includeHiddenAssets = true;
    EXPECT_EQ(library.fetchAssets(sorted).size(), 7u);

    PhotoFetchOptions videos;
    videos.mediaType = PhotoMediaType::video;
    EXPECT_EQ(ids(library.fetchAssets(videos)), std::vector<QString>{older});
    PhotoFetchOptions beforeLastMonth;
    // Only the video and the hidden asset are older than a month, and hidden ones are left out by
    // default.
    beforeLastMonth.createdBefore = now.addMonths(-1);
    EXPECT_EQ(ids(library.fetchAssets(beforeLastMonth)),
              std::vector<QString>{older}); // never the undated one
}

TEST(LocalPhotoLibrary, DataArrivesInChunksOnTheLibrarysThread) {
    TestPhotoLibrary test;
    auto& library = test.library();
    const QString big = writeNoisyJpeg(test.scratch("in") + "/big.jpg", {1600, 1200});
    // More than two full chunks of data cannot fit into two deliveries, so at least three must
    // come. With a smaller file the chunk count below would prove nothing.
    ASSERT_GT(QFileInfo(big).size(), 2 * LocalPhotoLibrary::chunkSize);
    const PhotoAsset asset = only(
        library.fetchAssetsWithIdentifiers({test.import(TestPhotoLibrary::asset({{RT::photo, big, {}}}))}));
    const PhotoResource resource = library.resources(asset).at(0);

    const Received received = readResource(library, resource);
    EXPECT_FALSE(received.error);
    EXPECT_FALSE(received.onCallerThread);
    EXPECT_EQ(received.bytes, bytesOf(big));
    EXPECT_GE(received.chunks.size(), 3u);
    for (qint64 size : received.chunks)
        EXPECT_LE(size, LocalPhotoLibrary::chunkSize);

    // writeData copies to a new file and never overwrites one.
    const QString copy = test.scratch("out") + "/check";
    // The handler holds the promise by reference. Waiting on its future keeps the promise alive
    // until the handler has been called.
    std::promise<std::exception_ptr> written;
    library.writeData(resource, copy, {}, [&](std::exception_ptr e) { written.set_value(e); });
    EXPECT_FALSE(written.get_future().get());
    EXPECT_EQ(bytesOf(copy), bytesOf(big));
    // A promise can be fulfilled only once, so the second attempt needs its own. The target now
    // exists, and this time an error is expected.
    std::promise<std::exception_ptr> again;
    library.writeData(resource, copy, {}, [&](std::exception_ptr e) { again.set_value(e); });
    EXPECT_TRUE(again.get_future().get());

    // A file gone from the library folder fails the request instead of delivering nothing.
    for (const QString& file : test.storedFiles())
        QFile::remove(file);
    // The database still lists the resource, so the failure appears only when its file is opened.
    const Received missing = readResource(library, resource);
    EXPECT_TRUE(missing.error);
    EXPECT_TRUE(missing.bytes.isEmpty());
}

// A handler is the caller's code running on the library's thread; one that throws ends its own
// request, is reported, and the library goes on answering the requests queued after it.
TEST(LocalPhotoLibrary, AThrowingHandlerEndsOnlyItsOwnRequest) {
    TestPhotoLibrary test;
    auto& library = test.library();
    // A new library has no row with this id, so the request fails and its completion is called,
    // which is where the throw happens.
    PhotoResource gone;
    gone.rowID = 424242;
    gone.originalFilename = QStringLiteral("gone.jpg");

    // Each case starts one request whose handler throws on the library's thread; the name is only
    // for messages.
    struct Case {
        const char* name;
        std::function<void()> throwOnTheLibrarysThread;
    };
    const Case cases[] = {
        {"queued work", [&] { library.enqueue([] { throw std::runtime_error("queued work failed"); }); }},
        {"data completion",
         [&] {
             library.requestData(
                 gone, {}, [](QByteArrayView) {},
                 [](std::exception_ptr) { throw std::runtime_error("completion failed"); });
         }},
        {"authorisation handler",
         [&] {
             library.requestAuthorization(
                 [](PhotoAuthorization) { throw std::runtime_error("handler failed"); });
         }},
        {"image handler",
         [&] {
             // The options are the default ones, so the handler is called on the library's thread
             // and not on this one. The empty asset names nothing that is stored.
             library.requestImage(PhotoAsset{}, {32, 32}, PhotoContentMode::aspectFit, {},
                                  [](const QImage&, const PhotoImageInfo&) {
                                      throw std::runtime_error("image handler failed");
                                  });
         }},
    };
    for (const Case& c : cases) {
        c.throwOnTheLibrarysThread();
        std::promise<void> after;
        // Queued behind the throwing request, so it runs only if the thread survived the exception
        // and went on.
        library.enqueue([&] { after.set_value(); });
        after.get_future().get(); // the process would have ended before this
        SUCCEED() << c.name;
    }
    // And a change still goes through.
    EXPECT_TRUE(test.change([](PhotoChangeRequest& request) { request.createAlbum("After"); }));
}

TEST(LocalPhotoLibrary, ImageRequestsGiveADegradedPictureThenTheFinalOne) {
    TestPhotoLibrary test;
    auto& library = test.library();
    const QString jpeg = writeJpeg(test.scratch("in") + "/a.jpg", {2000, 1500});
    const QString heic = writeHeic(test.scratch("in") + "/b.heic", {1200, 800}, 96);
    const QString mov = writeMov(test.scratch("in") + "/c.mov", {320, 240}, 0.5);
    ASSERT_FALSE(heic.isEmpty()) << "heif-enc could not make a HEIC";
    ASSERT_FALSE(mov.isEmpty());
    // Imports one file as an asset of its own and fetches it again, so that the requests below
    // work on what the library recorded.
    const auto assetOf = [&](int type, const QString& path) {
        return only(
            library.fetchAssetsWithIdentifiers({test.import(TestPhotoLibrary::asset({{type, path, {}}}))}));
    };
    const PhotoAsset photo = assetOf(RT::photo, jpeg);
    const PhotoAsset heif = assetOf(RT::photo, heic);
    const PhotoAsset video = assetOf(RT::video, mov);
    EXPECT_EQ(heif.pixelWidth, 1200);

    using Mode = PhotoImageDeliveryMode;
    // degradedFlags holds one entry for each expected delivery in order, so its length is also the
    // expected number of handler calls.
    struct Case {
        const char* name;
        PhotoAsset asset;
        QSize target;
        Mode deliveryMode;
        std::vector<bool> degradedFlags;
        QSize finalSize;
    };
    // The final sizes follow from fitting the picture inside the target: 2000 by 1500 into 800 by
    // 800 scales by 0.4 to 800 by 600, and into 100 by 100 by 0.05 to 100 by 75. The HEIC and the
    // movie are halved.
    const Case cases[] = {
        {"jpeg fitted", photo, {800, 800}, Mode::highQuality, {true, false}, {800, 600}},
        {"jpeg full", photo, LocalPhotoLibrary::maximumSize, Mode::highQuality, {true, false}, {2000, 1500}},
        {"jpeg fast", photo, {800, 800}, Mode::fast, {false}, {800, 600}},
        {"jpeg small target", photo, {100, 100}, Mode::highQuality, {false}, {100, 75}},
        {"heic thumbnail first", heif, {600, 600}, Mode::opportunistic, {true, false}, {600, 400}},
        {"video frame", video, {160, 160}, Mode::highQuality, {false}, {160, 120}},
    };
    for (const Case& c : cases) {
        const auto deliveries = requestImage(library, c.asset, c.target, c.deliveryMode);
        // Stops before the loop, which reads degradedFlags at the index of each delivery and would
        // run past its end if there were more.
        ASSERT_EQ(deliveries.size(), c.degradedFlags.size()) << c.name;
        for (size_t i = 0; i < deliveries.size(); ++i) {
            EXPECT_EQ(deliveries[i].degraded, c.degradedFlags[i]) << c.name;
            EXPECT_FALSE(deliveries[i].failed) << c.name;
        }
        if (deliveries.size() == 2) {
            // The early picture must really be the smaller one, not the final one with a flag on
            // it.
            EXPECT_LT(deliveries[0].image.width(), deliveries[1].image.width()) << c.name;
        }
        EXPECT_EQ(deliveries.back().image.size(), c.finalSize) << c.name;
    }

    // Asynchronous delivery comes from the library's thread.
    PhotoImageRequestOptions options;
    // The handler may run twice, first with a degraded picture. Fulfilling a promise a second time
    // throws, so only the final delivery sets it.
    std::promise<std::thread::id> thread;
    library.requestImage(photo, {64, 64}, PhotoContentMode::aspectFit, options,
                         [&](const QImage&, const PhotoImageInfo& info) {
                             if (!info.degraded) thread.set_value(std::this_thread::get_id());
                         });
    EXPECT_NE(thread.get_future().get(), std::this_thread::get_id());
}

TEST(LocalPhotoLibrary, DeletedAssetsWaitThirtyDaysInRecentlyDeleted) {
    TestPhotoLibrary test;
    auto& library = test.library();
    const QString jpeg = writeJpeg(test.scratch("in") + "/a.jpg", {64, 64});
    const QString kept = test.import(TestPhotoLibrary::asset({{RT::photo, jpeg, {}}}));
    const QString gone = test.import(TestPhotoLibrary::asset({{RT::photo, jpeg, {}}}));
    // Fetched while the asset is still present, so that the same resource can be asked for again
    // after deletion and after recovery.
    const PhotoResource goneResource =
        library.resources(only(library.fetchAssetsWithIdentifiers({gone}))).at(0);

    int asked = 0;
    // The comma expression first stores the count and then returns false, which declines the
    // deletion.
    LocalPhotoLibrary::setDeletionConfirmation([&](int count) { return asked = count, false; });
    EXPECT_FALSE(test.change([&](PhotoChangeRequest& r) { r.deleteAssets({gone, "unknown"}); }));
    // Two identifiers were given, but the unknown one is not counted, so the user is asked about
    // what would really be deleted.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(library.fetchAssets().size(), 2u);

    // Replaces the handler for the whole process, including the one above that refers to the local
    // variable asked.
    LocalPhotoLibrary::setDeletionConfirmation([](int) { return true; });
    EXPECT_TRUE(test.change([&](PhotoChangeRequest& r) { r.deleteAssets({gone}); }));
    EXPECT_EQ(only(library.fetchAssets()).localIdentifier, kept);
    // Asking by identifier does not get round the deletion; the asset is found only through
    // recentlyDeleted.
    EXPECT_TRUE(library.fetchAssetsWithIdentifiers({gone}).empty());
    const PhotoAsset trashed = only(library.recentlyDeleted());
    EXPECT_EQ(trashed.localIdentifier, gone);
    ASSERT_TRUE(trashed.deletionDate);
    EXPECT_TRUE(readResource(library, goneResource).error); // its data is not handed out meanwhile

    test.change([&](PhotoChangeRequest& r) { r.recoverAssets({gone}); });
    EXPECT_EQ(library.fetchAssets().size(), 2u);
    // The resource fetched before the deletion is valid again, so recovery brings back the same
    // record and its file.
    EXPECT_EQ(readResource(library, goneResource).bytes, bytesOf(jpeg));

    test.change([&](PhotoChangeRequest& r) { r.deleteAssets({gone}); });
    // The argument takes the place of the present time. Deleted a moment ago and seen from 29 days
    // ahead, the asset is within its thirty days and keeps its file; seen from 31 days ahead it is
    // due.
    library.purgeExpired(QDateTime::currentDateTimeUtc().addDays(29));
    EXPECT_EQ(library.recentlyDeleted().size(), 1u);
    EXPECT_EQ(test.storedFileCount(), 2);
    library.purgeExpired(QDateTime::currentDateTimeUtc().addDays(31));
    EXPECT_TRUE(library.recentlyDeleted().empty());
    // Purging removes the stored file along with the asset, which leaves only the kept photo's
    // file.
    EXPECT_EQ(test.storedFileCount(), 1);
    EXPECT_EQ(library.fetchAssets().size(), 1u);
}

TEST(LocalPhotoLibrary, NothingIsReadOrChangedWithoutAccess) {
    TestPhotoLibrary test;
    auto& library = test.library();
    const QString jpeg = writeJpeg(test.scratch("in") + "/a.jpg", {64, 64});
    test.import(TestPhotoLibrary::asset({{RT::photo, jpeg, {}}}));

    library.setAuthorizationStatus(PhotoAuthorization::notDetermined);
    // Without access a fetch answers with nothing, as an empty library would, while a change
    // throws.
    EXPECT_TRUE(library.fetchAssets().empty());
    EXPECT_THROW(test.import(TestPhotoLibrary::asset({{RT::photo, jpeg, {}}})), BrindlowError);

    // Asks for access and waits for the answer, which is passed to a handler.
    const auto request = [&] {
        std::promise<PhotoAuthorization> answer;
        library.requestAuthorization([&](PhotoAuthorization s) { answer.set_value(s); });
        return answer.get_future().get();
    };
    // With no prompt installed the status stays undecided, so a later request can still ask.
    EXPECT_EQ(request(), PhotoAuthorization::notDetermined); // nobody to ask
    int prompts = 0;
    LocalPhotoLibrary::setAuthorizationPrompt([&](const QString& folder) {
        ++prompts;
        EXPECT_EQ(folder, test.path());
        return PhotoAuthorization::authorized;
    });
    EXPECT_EQ(request(), PhotoAuthorization::authorized);
    EXPECT_EQ(request(), PhotoAuthorization::authorized); // decided: not asked again
    // Counts both requests made since the prompt was installed: the first asked, the second used
    // the stored decision.
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(library.fetchAssets().size(), 1u);

    // The decision belongs to this folder only.
    TestPhotoLibrary other;
    // A second library in its own folder. Resetting its status must not touch the decision made
    // for the first.
    other.library().setAuthorizationStatus(PhotoAuthorization::notDetermined);
    EXPECT_EQ(other.library().authorizationStatus(), PhotoAuthorization::notDetermined);
    EXPECT_EQ(library.authorizationStatus(), PhotoAuthorization::authorized);
}

TEST(LocalPhotoLibrary, DefaultFolderFollowsTheEnvironment) {
    // Empty is no setting. (Tests never unset it: adding it again could move the environment
    // under another thread reading it.)
    qputenv(TestPhotoLibrary::variable, QByteArray());
    // With the variable empty the path falls back to the folder under the user's home.
    EXPECT_EQ(LocalPhotoLibrary::defaultPath(), QDir::homePath() + "/Pictures/Photos Library");
    // Creating the test library points the variable at its folder, which the default path then
    // follows without any further call.
    TestPhotoLibrary test;
    EXPECT_EQ(LocalPhotoLibrary::defaultPath(), test.path());
    EXPECT_EQ(LocalPhotoLibrary::shared()->folder(), test.path());
    // Reads create nothing; the first change creates the folder and its database.
    EXPECT_FALSE(QFileInfo::exists(test.path()));
}

// Other threads read the environment without a lock while a test points the library at its folder
// and back (a catalog's queue does as soon as it opens). Adding or removing a variable may move the
// environment's array and free the old one under such a reader; replacing a value never does. So the
// test library only ever replaces the setting, which the test main made before any thread started.
TEST(LocalPhotoLibrary, TheTestLibraryNeverResizesTheEnvironment) {
    // Remembers the number of entries and the address of the environment's array before the test
    // library exists.
    const EnvironmentArray before;
    {
        TestPhotoLibrary test;
        EXPECT_EQ(LocalPhotoLibrary::defaultPath(), test.path());
        EXPECT_EQ(EnvironmentArray::count(), before.entries);
    }
    // Checked again after the test library is destroyed, because putting the old setting back must
    // not add or remove an entry either.
    EXPECT_EQ(EnvironmentArray::count(), before.entries);
    // The same count could hide an array that was moved, so its address is compared too.
    EXPECT_EQ(environ, before.array);
    EXPECT_EQ(LocalPhotoLibrary::defaultPath(), QDir::homePath() + "/Pictures/Photos Library");
}

// Whatever SQLite refuses, a read, a data request or a change reports it as the library's own
// database error with SQLite's reason, never as a bare SQLite failure.
TEST(LocalPhotoLibrary, DatabaseFailuresAreTheLibrarysOwnError) {
    TestPhotoLibrary test;
    auto& library = test.library();
    const QString jpeg = writeJpeg(test.scratch("in") + "/a.jpg", {64, 64});
    const PhotoAsset asset = only(
        library.fetchAssetsWithIdentifiers({test.import(TestPhotoLibrary::asset({{RT::photo, jpeg, {}}}))}));
    // Fetched before anything is broken, since the last case renames the table that holds the
    // resources.
    const PhotoResource resource = library.resources(asset).at(0);

    struct Case {
        const char* name;
        QString breakIt; // run behind the library's back
        QString reason;  // in SQLite's words
        std::function<void()> use;
    };
    // The cases share one database and are not undone, so their order matters: each must still
    // work after the damage of those before it. Renaming albums leaves resources readable for the
    // last case.
    const Case cases[] = {
        {"change", "CREATE TRIGGER refuse BEFORE INSERT ON albums BEGIN SELECT RAISE(ABORT, 'refused'); END",
         "refused", [&] { test.change([](PhotoChangeRequest& request) { request.createAlbum("Trip"); }); }},
        {"album list", "ALTER TABLE albums RENAME TO albums_away", "no such table",
         [&] { library.fetchCollections(PhotoCollectionType::album, PhotoCollectionSubtype::any); }},
        {"data request", "ALTER TABLE resources RENAME TO resources_away", "no such table",
         [&] {
             // A data request reports its error to the completion and does not throw. Throwing it
             // again here lets all cases be checked by the same catch below; with no error, the
             // case falls through to the failure line.
             if (const std::exception_ptr error = readResource(library, resource).error)
                 std::rethrow_exception(error);
         }},
    };
    for (const Case& c : cases) {
        test.execute(c.breakIt);
        try {
            c.use();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const BrindlowError& error) {
            // Only the library's own error type is caught, so a bare SQLite exception would escape
            // and fail the test.
            EXPECT_EQ(error.domain(), "PhotoLibrary") << c.name;
            EXPECT_EQ(error.code(), LocalPhotoLibrary::databaseFailed) << c.name;
            EXPECT_TRUE(error.message().startsWith("The Photos library's database failed: ") &&
                        error.message().contains(c.reason))
                << c.name << ": " << error.message().toStdString();
        }
    }
}
