// Target plans: what to do with each file of a set on each drive, on real files in a temporary
// folder and on real mounted drives, with the catalog deciding when an edited sidecar may replace.
#include "archive/Archiver.h"

#include "PlainAsset.h"

#include "catalog/Catalog.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "platform/files/Sha256.h"
#include "support/Fifos.h"
#include "support/QtPrint.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Readable failures: the action's name in place of its bytes.
inline void PrintTo(Archiver::TargetPlan::Action action, std::ostream* out) {
    static const char* const names[] = {"write", "reuse", "replace"};
    *out << names[static_cast<int>(action)];
}

namespace {

using Action = Archiver::TargetPlan::Action;
constexpr Action W = Action::write;
constexpr Action R = Action::reuse;
constexpr Action X = Action::replace;

const QStringList setNames = {QStringLiteral("IMG_0412.CR2"), QStringLiteral("IMG_0412.JPG"),
                              QStringLiteral("IMG_0412.xmp")};

class PlanTest : public ::testing::Test {
protected:
    // The item's set in src/: a RAW, its JPEG partner and a sidecar, each with its own content.
    PlanTest() {
        renewCatalog();
        for (int k = 0; k < setNames.size(); ++k) {
            content_.push_back(patternBytes(1000 + 100 * k, k + 1));
            files_.push_back(url(scratch_.write(QStringLiteral("src/") + setNames[k], content_.back())));
        }
    }

    Catalog& catalog() { return *catalog_; }
    Archiver& archiver() { return *archiver_; }
    // An empty catalog with an engine of its own.
    void renewCatalog() {
        archiver_.reset();
        catalog_ = std::make_unique<Catalog>(
            url(scratch_.file(QStringLiteral("catalog%1/Catalog.sqlite").arg(++catalogs_))));
        archiver_ = std::make_unique<Archiver>(*catalog_);
    }

    static QUrl url(const QString& path) { return Url::fromPath(path); }
    static QString sha(const QByteArray& bytes) {
        Sha256 digest;
        digest.add(bytes);
        return ContentHasher::hex(digest.finish());
    }
    static QStringList names(const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

    // One target for an archive folder, on whatever volume holds it.
    static Archiver::Target target(const QString& folder) {
        const auto volume = VolumeInfo::of(url(folder));
        EXPECT_TRUE(volume) << folder;
        return Archiver::Target(url(folder), volume.value_or(VolumeInfo{}));
    }

    Archiver::ItemPlans plan(const std::vector<QString>& folders, const std::optional<QString>& base = {}) {
        std::vector<QUrl> dirs;
        std::vector<Archiver::Target> targets;
        for (const QString& folder : folders) {
            dirs.push_back(url(folder));
            targets.push_back(target(folder));
        }
        return archiver().planItem(files_, base, dirs, targets, VolumeInfo::of(files_.front()));
    }

    // Records that the drive holding `folder` has this set there, its sidecar copied from `source`.
    void recordSidecarSource(const QString& folder, const QString& source) {
        const VolumeInfo volume = target(folder).volume;
        const qint64 id =
            catalog().insert(plainAsset(volume.uuid, volume.relativePath(url(folder + "/IMG_0412.CR2")),
                                        MediaKind::raw, 1000, sha(content_[0])));
        catalog().addCompanion(id, volume.relativePath(url(folder + "/IMG_0412.xmp")), sha(content_[2]), {},
                               source);
    }
    // The source reference the run records for file `k` of the set.
    QString sourceReference(int k) const {
        const auto volume = VolumeInfo::of(files_[k]);
        return volume->uuid + u'|' + volume->relativePath(files_[k]);
    }

    static std::vector<Action> actionsOn(const Archiver::ItemPlans& plans, size_t drive) {
        std::vector<Action> actions;
        for (const auto& perDrive : plans.perFile)
            actions.push_back(perDrive.at(drive).action);
        return actions;
    }
    static QStringList namesOn(const Archiver::ItemPlans& plans, size_t drive) {
        QStringList list;
        for (const auto& perDrive : plans.perFile)
            list << perDrive.at(drive).url.fileName();
        return list;
    }

    TempFolder scratch_;
    std::vector<QByteArray> content_;
    std::vector<QUrl> files_;

private:
    int catalogs_ = 0;
    std::unique_ptr<Catalog> catalog_;
    std::unique_ptr<Archiver> archiver_;
};

QStringList named(const QString& stem, const QStringList& suffixes = {".CR2", ".JPG", ".xmp"}) {
    QStringList list;
    for (const QString& suffix : suffixes)
        list << stem + suffix;
    return list;
}

} // namespace

// One drive, what already stands there, and what the planner makes of it. The folder is looked at
// afterwards: planning writes nothing.
TEST_F(PlanTest, OneDrive) {
    const QString out = scratch_.file("out");
    QDir().mkpath(out);
    const auto put = [&](const QString& name, const QByteArray& bytes) {
        QFile file(out + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    const auto same = [&](int k) { put(setNames[k], content_[k]); };
    const auto edited = [&](int k) {
        QByteArray bytes = content_[k];
        bytes[10] = bytes[10] ^ 1; // same size, other content
        put(setNames[k], bytes);
    };
    const struct {
        const char* what;
        std::function<void()> setUp;
        std::optional<QString> base;
        std::vector<Action> actions;
        QStringList names;
    } cases[] = {
        {"absent", [] {}, {}, {W, W, W}, named("IMG_0412")},
        {"absent, renamed",
         [] {},
         QStringLiteral("2024-03-15_Iceland_0007"),
         {W, W, W},
         named("2024-03-15_Iceland_0007")},
        {"unchanged", [&] { same(0), same(1), same(2); }, {}, {R, R, R}, named("IMG_0412")},
        {"sidecar edited, recorded from this file",
         [&] { same(0), same(1), edited(2), recordSidecarSource(out, sourceReference(2)); },
         {},
         {R, R, X},
         named("IMG_0412")},
        {"sidecar edited, recorded from another file",
         [&] { same(0), same(1), edited(2), recordSidecarSource(out, sourceReference(1)); },
         {},
         {W, W, W},
         named("IMG_0412 (2)")},
        {"sidecar edited, nothing recorded",
         [&] { same(0), same(1), edited(2); },
         {},
         {W, W, W},
         named("IMG_0412 (2)")},
        {"sidecar longer, recorded from this file",
         [&] {
             same(0), same(1), put(setNames[2], content_[2] + "more"),
                 recordSidecarSource(out, sourceReference(2));
         },
         {},
         {R, R, X},
         named("IMG_0412")},
        {"JPEG partner edited: only sidecars replace",
         [&] { same(0), edited(1), same(2), recordSidecarSource(out, sourceReference(1)); },
         {},
         {W, W, W},
         named("IMG_0412 (2)")},
        {"main changed, companions identical",
         [&] { edited(0), same(1), same(2); },
         {},
         {W, W, W},
         named("IMG_0412 (2)")},
        {"main of another size", [&] { put(setNames[0], "x"); }, {}, {W, W, W}, named("IMG_0412 (2)")},
        {"main absent, partner identical", [&] { same(1); }, {}, {W, R, W}, named("IMG_0412")},
        {"sidecar edited but main absent, recorded from this file",
         [&] { same(1), edited(2), recordSidecarSource(out, sourceReference(2)); },
         {},
         {W, W, W},
         named("IMG_0412 (2)")},
        {"numbers 2 to 4 each meet a taken name",
         [&] {
             put("IMG_0412.CR2", "x");
             put("IMG_0412 (2).JPG", "x");
             put("IMG_0412 (3).xmp", "x");
             put("IMG_0412 (4).CR2", "x");
         },
         {},
         {W, W, W},
         named("IMG_0412 (5)")},
        {"a folder where a file would go",
         [&] { QDir(out).mkdir(setNames[1]); },
         {},
         {W, W, W},
         named("IMG_0412 (2)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        renewCatalog();
        c.setUp();
        const QStringList before = names(out);

        const auto plans = plan({out}, c.base);
        EXPECT_EQ(actionsOn(plans, 0), c.actions);
        EXPECT_EQ(namesOn(plans, 0), c.names);
        for (const auto& perDrive : plans.perFile)
            EXPECT_EQ(perDrive.at(0).url.adjusted(QUrl::RemoveFilename), url(out + u'/'));
        EXPECT_EQ(names(out), before);
        // A digest is handed on exactly for the files whose bytes a comparison needed.
        for (size_t k = 0; k < files_.size(); ++k)
            if (plans.shas[k]) {
                EXPECT_EQ(*plans.shas[k], sha(content_[k]));
            }
    }
}

// An unchanged set: every file reused with its digest, so the copier need not read the source at
// all; here it could not, since the source has become a named pipe with no writer.
TEST_F(PlanTest, UnchangedSetIsReusedWithoutAnotherRead) {
    const QString out = scratch_.file("out");
    QDir().mkpath(out);
    for (int k = 0; k < setNames.size(); ++k)
        QFile::copy(Url::path(files_[k]), out + u'/' + setNames[k]);
    const auto plans = plan({out});
    ASSERT_EQ(actionsOn(plans, 0), (std::vector<Action>{R, R, R}));
    for (size_t k = 0; k < files_.size(); ++k)
        ASSERT_EQ(plans.shas[k], sha(content_[k]));

    const QString source = Url::path(files_[0]);
    QFile::remove(source);
    makeFifo(source);
    std::vector<Archiver::CopyResult> results;
    EXPECT_TRUE(finishesWithoutBlocking({source}, [&] {
        results = archiver().copyVerified(files_[0], plans.perFile[0], plans.shas[0], {});
    }));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].reusedExisting);
    EXPECT_EQ(results[0].sha256, sha(content_[0]));
}

// Stems are compared without regard to case, and each file keeps its own capitals and its whole
// ending after the main stem.
TEST_F(PlanTest, SuffixesFollowTheMainStem) {
    const QString out = scratch_.file("out");
    QDir().mkpath(out);
    files_ = {url(scratch_.write("src/img_0412.jpg", "a")), url(scratch_.write("src/IMG_0412.XMP", "b")),
              url(scratch_.write("src/IMG_0412.jpg.aae", "c")), url(scratch_.write("src/Other.MOV", "d")),
              url(scratch_.write("src/img_0412", "e"))};
    EXPECT_EQ(namesOn(plan({out}, QStringLiteral("Trip")), 0),
              (QStringList{"Trip.jpg", "Trip.XMP", "Trip.jpg.aae", "Trip.MOV", "Trip"}));
    EXPECT_EQ(namesOn(plan({out}), 0),
              (QStringList{"img_0412.jpg", "img_0412.XMP", "img_0412.jpg.aae", "img_0412.MOV", "img_0412"}));
}

// Archiving a folder flat into itself, by its own path or through a link to it: error 41 before
// anything is hashed or written.
TEST_F(PlanTest, DestinationThatIsTheSourceIsRefused) {
    const QString src = QFileInfo(Url::path(files_[0])).absolutePath();
    const QString link = scratch_.file("link");
    ASSERT_TRUE(QFile::link(src, link));
    for (const QString& folder : {src, link}) {
        SCOPED_TRACE(folder.toStdString());
        const QStringList before = names(src);
        try {
            plan({folder});
            ADD_FAILURE() << "planned onto the source";
        } catch (const BrindlowError& error) {
            EXPECT_EQ(error.code(), 41);
            EXPECT_EQ(error.message(),
                      "The destination is the original file itself. Pick a folder that isn't "
                      "the one you're archiving from.");
        }
        EXPECT_EQ(names(src), before);
    }
}

TEST_F(PlanTest, CancelledEngineStopsAComparison) {
    const QString out = scratch_.file("out");
    QDir().mkpath(out);
    QFile::copy(Url::path(files_[0]), out + "/IMG_0412.CR2");
    archiver().cancel();
    EXPECT_THROW(plan({out}), CancellationError);
}

// Each drive decides on its own: the catalog's record of where a sidecar came from counts only on
// the drive it names, and a clash numbers the set only on the drive that has it.
TEST_F(PlanTest, DrivesDecideApart) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs, TestDrives::Kind::ExfatCard);
    const TestDrive first = TestDrives::tmpfs("first", 8);
    const TestDrive second = TestDrives::exfatCard("SECOND", 16);
    // Both at the top of their drive, so the same relative path names the sidecar on either.
    const QString a = first.mountPoint();
    const QString b = second.mountPoint();
    {
        const auto plans = plan({a, b});
        EXPECT_EQ(actionsOn(plans, 0), (std::vector<Action>{W, W, W}));
        EXPECT_EQ(actionsOn(plans, 1), (std::vector<Action>{W, W, W}));
    }
    for (const QString& folder : {a, b}) {
        for (int k = 0; k < 2; ++k)
            QFile::copy(Url::path(files_[k]), folder + u'/' + setNames[k]);
        QFile older(folder + "/IMG_0412.xmp");
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("an older sidecar");
    }
    recordSidecarSource(a, sourceReference(2));
    const auto plans = plan({a, b});
    EXPECT_EQ(actionsOn(plans, 0), (std::vector<Action>{R, R, X}));
    EXPECT_EQ(namesOn(plans, 0), named("IMG_0412"));
    EXPECT_EQ(actionsOn(plans, 1), (std::vector<Action>{W, W, W}));
    EXPECT_EQ(namesOn(plans, 1), named("IMG_0412 (2)"));
}
