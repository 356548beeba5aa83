// Adding a folder's existing media to the catalog: records, previews, companions and progress on
// real generated files and a real catalog.
#include "library/Indexer.h"

#include "core/Url.h"
#include "media/ContentHasher.h"
#include "support/GeneratedMedia.h"
#include "support/TempFiles.h"

#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace {

using Report = std::tuple<qint64, qint64, QString>;

// Points the indexer at one temporary folder and keeps the catalog in a second one, so the
// database and previews never turn up among the media being scanned. Reports pile up over repeated
// runs, so a test that compares them runs the indexer once.
class Indexing {
public:
    Indexer::Result run(Indexer::Options options) {
        // The options arrive by value, so this leaves the shared `quick` constant untouched. The
        // fixed identity is what lets byName find the records afterwards.
        options.debugVolumeUUID = uuid;
        return Indexer::index(Url::fromPath(media.path()), options, *catalog,
                              [this](qint64 done, qint64 total, const QString& phase) {
                                  // Guards the append in case progress arrives from more than one
                                  // thread. The readers take no lock, so they must wait until run
                                  // has returned.
                                  std::lock_guard guard(lock);
                                  reports.emplace_back(done, total, phase);
                              });
    }
    // Keyed by bare file name: a.jpg in two subfolders would collapse into one entry, the later
    // replacing the earlier. Give test files distinct names.
    std::map<QString, CatalogAsset> byName() const {
        std::map<QString, CatalogAsset> assets;
        for (const CatalogAsset& asset : catalog->assets(uuid))
            assets[asset.fileName] = asset;
        return assets;
    }
    // Sorted by the done count, so a test proves which counts were reported and how often, not the
    // order in which they came in.
    std::vector<Report> phase(const QString& name) const {
        std::vector<Report> picked;
        for (const Report& report : reports)
            if (std::get<2>(report) == name) picked.push_back(report);
        std::sort(picked.begin(), picked.end());
        return picked;
    }
    // An asset without a preview yields the previews directory itself, which exists. Check
    // thumbName before taking an existing path as proof of a preview.
    QString preview(const CatalogAsset& asset) const {
        return Url::path(catalog->previewsDirectory()) + QLatin1Char('/') +
               asset.thumbName.value_or(QString());
    }

    const QString uuid = QStringLiteral("INDEXED-DRIVE");
    TempFolder media;
    TempFolder data;
    // Must stay declared after `data`: its initializer reads that folder's path, and reverse
    // destruction closes the catalog before the folder object goes.
    std::unique_ptr<Catalog> catalog =
        std::make_unique<Catalog>(Url::fromPath(data.path() + QStringLiteral("/Catalog.sqlite")));
    std::mutex lock;
    std::vector<Report> reports;
};

// Hashing stays on because preview names and companion records depend on it; text and face
// recognition are off, as no test here looks at their results.
constexpr Indexer::Options quick{.hashFiles = true, .readText = false, .findFaces = false};

} // namespace

// An empty URL and a web address both name no local folder. The indexer is called directly because
// Indexing::run would supply its own folder.
TEST(Indexer, UnreadableVolumeWritesNothing) {
    Indexing indexing;
    for (const QUrl& folder : {QUrl(), QUrl(QStringLiteral("https://example.com/photos"))}) {
        const Indexer::Result result = Indexer::index(folder, quick, *indexing.catalog);
        EXPECT_EQ(result.indexed, 0);
        EXPECT_EQ(result.errors, std::vector<QString>{QStringLiteral("Can't read that drive.")});
    }
    // The refusal comes before the drive is registered, so not even a volume row is left.
    EXPECT_TRUE(indexing.catalog->volumes().empty());
}

TEST(Indexer, EmptyFolderStillRecordsTheDrive) {
    Indexing indexing;
    const Indexer::Result result = indexing.run(quick);
    EXPECT_EQ(result.indexed, 0);
    EXPECT_TRUE(result.errors.empty());
    // With nothing to do there is a single 0 of 0 report for the dates phase and none for
    // indexing.
    EXPECT_EQ(indexing.reports, (std::vector<Report>{{0, 0, QStringLiteral("Reading dates")}}));
    ASSERT_EQ(indexing.catalog->volumes().size(), 1u);
    EXPECT_EQ(indexing.catalog->volumes()[0].uuid, indexing.uuid);
}

TEST(Indexer, RecordsEachItemWithPreviewDigestAndCompanions) {
    Indexing indexing;
    const QString photo = GeneratedMedia::writeJpeg(indexing.media.file("2024/a.jpg"), {2400, 1600});
    const QString live = GeneratedMedia::writeJpeg(indexing.media.file("2024/b.jpg"), {1200, 900}, 2);
    const QString liveVideo = GeneratedMedia::writeMov(indexing.media.file("2024/b.mov"), {320, 240}, 1);
    const QString video = GeneratedMedia::writeMov(indexing.media.file("clips/c.mov"), {1280, 720}, 1);
    ASSERT_FALSE(liveVideo.isEmpty() || video.isEmpty()) << "ffmpeg could not make the clips";
    // Pattern bytes under a .jpg name: found as a photo by its extension, but impossible to
    // decode. The five files make four items, since b.jpg and b.mov count as one.
    const QString broken = indexing.media.write("2024/d.jpg", patternBytes(5000));

    const Indexer::Result result = indexing.run(quick);
    EXPECT_EQ(result.indexed, 4);
    EXPECT_TRUE(result.errors.empty());
    const auto assets = indexing.byName();
    ASSERT_EQ(assets.size(), 4u);

    for (const auto& [path, name] : {std::pair{photo, "a.jpg"}, {live, "b.jpg"}, {video, "c.mov"}}) {
        const CatalogAsset& asset = assets.at(QString::fromLatin1(name));
        EXPECT_EQ(asset.volumeUUID, indexing.uuid);
        // Compares just the tail, such as 2024/a.jpg, and leaves open what the recorded path has
        // in front of it.
        EXPECT_TRUE(asset.relPath.endsWith(QFileInfo(path).dir().dirName() + "/" + name));
        EXPECT_EQ(asset.sha256, ContentHasher::sha256(Url::fromPath(path)));
        // With hashing on, the digest doubles as the preview's name.
        EXPECT_EQ(asset.thumbName, *asset.sha256 + QStringLiteral(".jpg"));
        const QSize preview = QImageReader(indexing.preview(asset)).size();
        // The longer side is scaled to 400: the 2400 by 1600 photo shrinks sixfold, and the 1280
        // by 720 clip becomes 400 by 225.
        EXPECT_EQ(std::max(preview.width(), preview.height()), 400) << name;
        EXPECT_EQ(indexing.catalog->storedChecksum(asset.id), asset.sha256);
    }
    EXPECT_EQ(assets.at("a.jpg").size, QFileInfo(photo).size());
    EXPECT_EQ(assets.at("a.jpg").width, 2400);

    const CatalogAsset& livePhoto = assets.at("b.jpg");
    // Matched at the end because scene labels may come before it.
    EXPECT_TRUE(livePhoto.labels.endsWith(QStringLiteral("live photo"))) << livePhoto.labels.toStdString();
    const auto companions = indexing.catalog->companions(livePhoto.id);
    ASSERT_EQ(companions.size(), 1u);
    EXPECT_TRUE(companions[0].relPath.endsWith(QStringLiteral("2024/b.mov")));
    EXPECT_EQ(companions[0].sha256, ContentHasher::sha256(Url::fromPath(liveVideo)));

    const CatalogAsset& clip = assets.at("c.mov");
    EXPECT_EQ(clip.kind, MediaKind::video);
    // QString compares null and empty as equal, so this accepts either.
    EXPECT_EQ(clip.labels, QString()) << "a video gets no scene labels";
    EXPECT_EQ(clip.text, QString());

    const CatalogAsset& undecodable = assets.at("d.jpg");
    // A file that can't be decoded loses its preview and labels but keeps its record and digest,
    // since hashing needs no more than the bytes.
    EXPECT_EQ(undecodable.thumbName, std::nullopt);
    EXPECT_EQ(undecodable.labels, QString());
    EXPECT_EQ(undecodable.sha256, ContentHasher::sha256(Url::fromPath(broken)));

    // Indexing again replaces the records instead of adding to them.
    EXPECT_EQ(indexing.run(quick).indexed, 4);
    EXPECT_EQ(indexing.catalog->assets(indexing.uuid).size(), 4u);
    // The asset is looked up afresh because replacing a record may give it a new id.
    EXPECT_EQ(indexing.catalog->companions(indexing.byName().at("b.jpg").id).size(), 1u);
}

TEST(Indexer, WithoutHashingKeysAreRandomAndNoCompanionsAreRecorded) {
    Indexing indexing;
    GeneratedMedia::writeJpeg(indexing.media.file("b.jpg"), {800, 600});
    ASSERT_FALSE(GeneratedMedia::writeMov(indexing.media.file("b.mov"), {320, 240}, 1).isEmpty());
    EXPECT_EQ(indexing.run({.hashFiles = false, .readText = false, .findFaces = false}).indexed, 1);
    const CatalogAsset asset = indexing.byName().at("b.jpg");
    EXPECT_EQ(asset.sha256, std::nullopt);
    EXPECT_EQ(indexing.catalog->storedChecksum(asset.id), std::nullopt);
    // Without a digest to name the preview after, it gets a random upper-case UUID, grouped
    // 8-4-4-4-12.
    static const QRegularExpression uuidName(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.jpg$"));
    EXPECT_TRUE(uuidName.match(asset.thumbName.value_or(QString())).hasMatch());
    EXPECT_TRUE(QFileInfo::exists(indexing.preview(asset)));
    // The clip is still paired with its photo, as the single indexed item and the label show; what
    // is skipped without hashing is the companion's record.
    EXPECT_TRUE(indexing.catalog->companions(asset.id).empty());
    EXPECT_TRUE(asset.labels.endsWith(QStringLiteral("live photo")));
}

// 25 is a multiple of neither 8 nor 10, so the closing report stands apart from the periodic ones:
// dates give 0, 8, 16, 24, 25 and indexing gives 10, 20, 25, with no report at zero.
TEST(Indexer, ReportsDatesEveryEighthAndIndexingEveryTenthItem) {
    Indexing indexing;
    for (int i = 0; i < 25; ++i)
        GeneratedMedia::writeJpeg(indexing.media.file(QStringLiteral("IMG_%1.jpg").arg(i)), {64, 48}, i);
    EXPECT_EQ(indexing.run(quick).indexed, 25);
    const QString dates = QStringLiteral("Reading dates"), index = QStringLiteral("Indexing");
    EXPECT_EQ(indexing.phase(dates),
              (std::vector<Report>{
                  {0, 25, dates}, {8, 25, dates}, {16, 25, dates}, {24, 25, dates}, {25, 25, dates}}));
    EXPECT_EQ(indexing.phase(index),
              (std::vector<Report>{{10, 25, index}, {20, 25, index}, {25, 25, index}}));
}
