// An archived item's catalog extras: the preview written under its key, labels from the cull or
// the classifier plus the item's own extra labels, text and faces, and the run's bounded wait.
#include "archive/ArchiveOptions.h"
#include "archive/Archiver.h"
#include "archive/ExtrasQueue.h"

#include "catalog/Catalog.h"
#include "catalog/CatalogFixture.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "media/MediaItem.h"
#include "support/EventLoop.h"
#include "support/GeneratedMedia.h"
#include "support/Portraits.h"
#include "support/TempFiles.h"

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <semaphore>

namespace {

// The 64 hex digits have the shape of a SHA-256 digest, but they belong to no file here. Most
// tests pass this fixed key for whatever picture they use, so a preview's name follows the key
// handed in and two items can be made to share one preview file.
const QString key = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// googletest builds a new fixture for each test, so each starts with an empty previews folder and
// a catalog of its own. That is why a test may compare the whole list of written files.
class CatalogExtras : public ::testing::Test {
protected:
    // Must stay declared before the catalog: members are initialised in this order and the
    // catalog's paths come from the folder. On the way out the catalog is destroyed first, while
    // its folder still exists.
    TempFolder folder;
    Catalog catalog{Url::fromPath(folder.file("Catalog.sqlite")), Url::fromPath(folder.file("Previews"))};

    QString previews() const { return catalog.previewsDirectory().toLocalFile(); }

    // Every file under the previews folder, relative to it.
    QStringList written() const {
        QStringList files;
        // Hidden files and subfolders count too, so a stray work file would make the exact
        // comparisons in the tests fail.
        QDirIterator it(previews(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // Cutting the folder's length plus one also drops the slash, so a file in the Faces
        // subfolder is listed as "Faces/..." with nothing before it.
        while (it.hasNext())
            files << it.next().mid(previews().size() + 1);
        // The iterator promises no order; sorting makes the list comparable.
        files.sort();
        return files;
    }

    // The size is read from disk at this moment, so the file has to be written first. For a path
    // that does not exist QFileInfo gives 0 rather than an error, which the missing-file case
    // uses.
    static MediaItem item(const QString& path, MediaKind kind = MediaKind::photo) {
        return MediaItem(Url::fromPath(path), {}, kind, QFileInfo(path).size(), 0, std::nullopt,
                         QDateTime::currentDateTimeUtc(), std::nullopt);
    }

    static ArchiveOptions options(bool previews, bool text, bool faces) {
        // The constructor wants a destination, but the options made here go only to extrasSync and
        // no archive run uses them, so the folder need not exist.
        ArchiveOptions o(QUrl::fromLocalFile("/nowhere"));
        o.makePreviews = previews;
        o.readText = text;
        o.findFaces = faces;
        return o;
    }

    // A preview that is missing or does not decode loads as a null image of size 0 x 0, so
    // comparing the size also checks that the file is there and readable.
    QSize previewSize() const { return QImage(previews() + "/" + key + ".jpg").size(); }
};

} // namespace

TEST_F(CatalogExtras, PreviewsOffWritesNothing) {
    MediaItem photo = item(GeneratedMedia::writeJpeg(folder.file("a.jpg"), {800, 600}));
    // With previews on, this hint would add the label "screenshot". The empty record below
    // therefore shows that switching previews off drops labels as well, and text and faces
    // although both are asked for.
    photo.isScreenshotHint = true;
    EXPECT_EQ(Archiver::extrasSync(photo, key, catalog, options(false, true, true)), Archiver::Extras{});
    EXPECT_EQ(written(), QStringList());
}

TEST_F(CatalogExtras, PhotoKeepsItsCullLabelsThenGetsTheExtraLabels) {
    MediaItem photo = item(GeneratedMedia::writeJpeg(folder.file("IMG_1.JPG"), {1200, 800}));
    photo.labels = {"beach", "sky"};
    photo.companions = {Url::fromPath(folder.file("IMG_1.MOV"))};
    // The screenshot is signalled twice, by the issue here and by the hint on the next line, yet
    // the expected list names it once.
    photo.issues = MediaIssues::of({MediaIssues::screenshot});
    photo.isScreenshotHint = true;
    photo.junkKind = QStringLiteral("Saved from a messaging app");

    const Archiver::Extras extras = Archiver::extrasSync(photo, key, catalog, options(true, false, false));
    // The order is part of the check: the photo's own labels first, then "live photo" for the .MOV
    // companion, "screenshot", and last the junk kind in lower case.
    EXPECT_EQ(extras.labels, (std::vector<QString>{"beach", "sky", "live photo", "screenshot",
                                                   "saved from a messaging app"}));
    EXPECT_EQ(extras.thumb, key + ".jpg");
    EXPECT_EQ(extras.text, "");
    EXPECT_TRUE(extras.faces.empty());
    // The longer side becomes 400 and the other follows, rounded down: 800 * 400 / 1200 = 266.67,
    // so 266.
    EXPECT_EQ(previewSize(), QSize(400, 266));

    // Without labels of its own a photo is classified, at most six, before the extra labels.
    MediaItem unlabelled = item(GeneratedMedia::writeJpeg(folder.file("IMG_2.JPG"), {900, 900}, 7));
    unlabelled.isScreenshotHint = true;
    const Archiver::Extras classified =
        Archiver::extrasSync(unlabelled, key, catalog, options(true, false, false));
    ASSERT_FALSE(classified.labels.empty());
    // Up to six labels from the classifier plus the one extra label make seven.
    EXPECT_LE(classified.labels.size(), 7u);
    EXPECT_EQ(classified.labels.back(), "screenshot");
    EXPECT_EQ(std::count(classified.labels.begin(), classified.labels.end(), "screenshot"), 1);
    // Same key, same preview file: the second item's picture replaced the first.
    EXPECT_EQ(written(), QStringList{key + ".jpg"});
    EXPECT_EQ(previewSize(), QSize(400, 400));
}

// The video carries a label and a companion that would show up on a photo. Neither "beach" nor
// "live photo" may appear, and text and faces stay empty although the options ask for both.
TEST_F(CatalogExtras, VideoGetsAFramePreviewAndOnlyTheExtraLabels) {
    const QString path = GeneratedMedia::writeMov(folder.file("clip.MOV"), {1280, 720}, 1.5);
    if (path.isEmpty()) GTEST_SKIP() << "ffmpeg could not make a clip";
    MediaItem video = item(path, MediaKind::video);
    video.labels = {"beach"};
    video.companions = {Url::fromPath(folder.file("clip.mp4"))};
    video.isScreenshotHint = true;
    video.junkKind = QStringLiteral("Meme / saved image");

    const Archiver::Extras extras = Archiver::extrasSync(video, key, catalog, options(true, true, true));
    EXPECT_EQ(extras.labels, (std::vector<QString>{"screenshot", "meme / saved image"}));
    EXPECT_EQ(extras.thumb, key + ".jpg");
    EXPECT_EQ(extras.text, "");
    EXPECT_TRUE(extras.faces.empty());
    // 1280 x 720 scaled to a longer side of 400 gives 720 * 400 / 1280 = 225.
    EXPECT_EQ(previewSize(), QSize(400, 225));
    EXPECT_EQ(written(), QStringList{key + ".jpg"});
}

TEST_F(CatalogExtras, NoPictureGivesTheEmptyRecordAndWritesNothing) {
    // The first three bytes are those of a JPEG, so the file passes for one by its start and fails
    // only when it is decoded.
    MediaItem garbage = item(folder.write("broken.jpg", "\xFF\xD8\xFF not a picture"));
    MediaItem missing = item(folder.file("gone.jpg"));
    const QString sparse = folder.file("cloud.jpg");
    {
        // Resizing without writing gives a file with its full length of 4 MiB but no picture data,
        // like a placeholder whose content is still in the cloud.
        QFile file(sparse);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(4 * 1024 * 1024));
    }
    MediaItem placeholder = item(sparse);
    placeholder.isCloudOnly = true;
    for (MediaItem* it : {&garbage, &missing, &placeholder}) {
        SCOPED_TRACE(it->url.toString().toStdString());
        // The hint and the junk kind would each give a label if there were a picture. Comparing
        // with the empty record shows that without one even these labels are left out.
        it->isScreenshotHint = true;
        it->junkKind = QStringLiteral("Receipt / paperwork");
        EXPECT_EQ(Archiver::extrasSync(*it, key, catalog, options(true, true, true)), Archiver::Extras{});
    }
    EXPECT_EQ(written(), QStringList());
}

TEST_F(CatalogExtras, TextAndFacesOnlyWhenAsked) {
    const QString portrait = portraitFile(1);
    if (portrait.isEmpty()) GTEST_SKIP() << "face-api demo portraits not installed: run scripts/install-deps";
    const MediaItem people = item(portrait);
    // With neither text nor faces wanted the preview is still written; this portrait has faces to
    // find, so the empty list comes from not asking.
    const Archiver::Extras none =
        Archiver::extras(people, key, catalog, Archiver::ReadText::No, Archiver::FindFaces::No);
    EXPECT_TRUE(none.faces.empty());
    EXPECT_EQ(none.text, "");
    EXPECT_EQ(written(), QStringList{key + ".jpg"});

    const Archiver::Extras found = Archiver::extrasSync(people, key, catalog, options(true, false, true));
    ASSERT_FALSE(found.faces.empty());
    for (const Faces::Found& face : found.faces) {
        ASSERT_TRUE(face.thumb.has_value());
        // Face pictures carry the first 24 digits of the key, here
        // "Faces/face-0123456789abcdef01234567-", and their paths are relative to the previews
        // folder, which is the form written() lists.
        EXPECT_TRUE(face.thumb->startsWith("Faces/face-" + key.left(24) + "-"));
        EXPECT_TRUE(written().contains(*face.thumb)) << face.thumb->toStdString();
    }

    QImage sign(1400, 500, QImage::Format_RGB32);
    sign.fill(Qt::white);
    {
        // The painter has to be destroyed before the image is saved, hence the inner block.
        QPainter painter(&sign);
        QFont font = painter.font();
        font.setPixelSize(140);
        painter.setFont(font);
        painter.drawText(sign.rect(), Qt::AlignCenter, "HARBOUR");
    }
    ASSERT_TRUE(sign.save(folder.file("sign.png")));
    const Archiver::Extras read =
        Archiver::extrasSync(item(folder.file("sign.png")), key, catalog, options(true, true, false));
    EXPECT_TRUE(read.text.contains("HARBOUR")) << read.text.toStdString();
}

// The pool is kept busy past the wait, so the record is surely late: the run gets the empty record,
// and the task, finishing after the call returned, writes only into what it owns.
TEST_F(CatalogExtras, LateRecordIsDiscarded) {
    const MediaItem photo = item(GeneratedMedia::writeJpeg(folder.file("late.jpg"), {800, 600}));
    QThreadPool& pool = *QThreadPool::globalInstance();
    std::counting_semaphore<1024> release(0);
    const int busy = pool.maxThreadCount();
    // One blocked task per pool thread leaves none free for the record's own task, which has to
    // queue behind them. The tasks hold the semaphore by reference, so the test must release them
    // and wait for the pool before it returns.
    for (int i = 0; i < busy; ++i)
        pool.start([&release] { release.acquire(); });

    EXPECT_EQ(
        Archiver::extrasSync(photo, key, catalog, options(true, false, false), std::chrono::milliseconds(50)),
        Archiver::Extras{});
    release.release(busy);
    pool.waitForDone();
    // The late task still ran to its end and wrote the preview; only its record was dropped.
    EXPECT_EQ(written(), QStringList{key + ".jpg"});

    // Given the time, the same call delivers.
    EXPECT_EQ(Archiver::extrasSync(photo, key, catalog, options(true, false, false)).thumb, key + ".jpg");
}

// Extras made ahead of an item's copy come from its file as it was then: they are kept only for the
// content the item was recorded with. A photo rewritten after its extras were made gets them afresh
// under the digest of what was copied; an unchanged one gets those made ahead.
TEST_F(CatalogExtras, ExtrasMadeAheadFollowTheRecordedContent) {
    ASSERT_TRUE(catalog.upsertVolume("VOL", "Drive", 1 << 30, 1 << 29));
    // The shapes tell the versions apart: this file is 900 x 600 when read ahead and becomes 600 x
    // 600 later, so its preview shows which content was used.
    const QString rewritten = GeneratedMedia::writeJpeg(folder.file("P.JPG"), {900, 600}, 1);
    const QString kept = GeneratedMedia::writeJpeg(folder.file("Q.JPG"), {600, 900}, 2);
    const auto digest = [](const QString& path) { return ContentHasher::sha256(Url::fromPath(path)); };
    const QString before = digest(rewritten), keptKey = digest(kept);
    const auto previewOf = [this](const QString& digest) { return previews() + "/" + digest + ".jpg"; };

    Archiver engine(catalog);
    ExtrasQueue queue(catalog, engine);
    for (const QString& path : {rewritten, kept})
        queue.prepare(item(path), Archiver::ReadText::No, Archiver::FindFaces::No);
    // Both previews must exist before the file is rewritten. Otherwise the work made ahead could
    // read the new content, and nothing outdated would be left for the queue to reject.
    ASSERT_TRUE(EventLoop::waitUntil(
        [&] { return QFileInfo::exists(previewOf(before)) && QFileInfo::exists(previewOf(keptKey)); }));

    ASSERT_FALSE(GeneratedMedia::writeJpeg(rewritten, {600, 600}, 3).isEmpty());
    const QString after = digest(rewritten);
    ASSERT_NE(after, before);
    const qint64 changedRow = catalog.insert(CatalogTest::photo("VOL", "P.JPG", after));
    const qint64 keptRow = catalog.insert(CatalogTest::photo("VOL", "Q.JPG", keptKey));
    // The digest passed here differs from the one the extras were made under, so they have to be
    // made again; for the second item the two are equal.
    queue.add(item(rewritten), after, {changedRow}, Archiver::ReadText::No, Archiver::FindFaces::No);
    queue.add(item(kept), keptKey, {keptRow}, Archiver::ReadText::No, Archiver::FindFaces::No);
    ASSERT_TRUE(queue.waitForAll());

    // The rows are read straight from the database file, after waitForAll, so the check covers
    // what was stored. Ordering by id puts the changed photo first, as it was inserted first.
    SqliteFile raw(folder.file("Catalog.sqlite"));
    EXPECT_EQ(raw.rows("SELECT thumb FROM assets ORDER BY id"),
              (std::vector<QStringList>{{after + ".jpg"}, {keptKey + ".jpg"}}));
    // The square picture that was copied, not the wide one read ahead.
    EXPECT_EQ(QImage(previewOf(after)).size(), QSize(400, 400));
}
