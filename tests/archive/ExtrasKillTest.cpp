// A run killed once its last item is recorded, before the previews, labels and text of its items
// reach their rows: a rerun that skips those items fills the rows in, and a rerun with receipts
// keeps the credit sidecar of a picture whose credits could not go into it.
#include "archive/ArchiveOptions.h"
#include "archive/ArchiveProgress.h"
#include "archive/Archiver.h"
#include "catalog/Catalog.h"
#include "catalog/CatalogFixture.h"
#include "core/Url.h"
#include "media/MediaScanner.h"
#include "media/VolumeInfo.h"
#include "support/GeneratedMedia.h"
#include "support/ReadFile.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const char* childVariable = "BRINDLOW_EXTRAS_KILL_CHILD";
constexpr int pictures = 8;

ArchiveOptions optionsFor(const QString& root) {
    ArchiveOptions options(Url::fromPath(root));
    options.layout = ArchiveLayout::flat;
    options.makePreviews = true;
    options.readText = true; // slow enough that the extras trail the copies
    options.findFaces = false;
    options.writeDriveIndex = false;
    options.copyright = QStringLiteral("© Extras Kill");
    return options;
}

std::vector<MediaItem> itemsIn(const QString& sources) {
    return MediaScanner::scan({Url::fromPath(sources)}, {}, {});
}

// "<catalog>|<sources>|<root>": archives, and dies by SIGKILL as soon as the last item is recorded.
TEST(ExtrasKillChild, DiesOnceTheLastItemIsRecorded) {
    const QStringList arguments = qEnvironmentVariable(childVariable).split(QLatin1Char('|'));
    if (arguments.size() != 3) GTEST_SKIP() << "runs only as the child of ExtrasKill";
    Catalog catalog(Url::fromPath(arguments[0]));
    Archiver archiver(catalog);
    const std::vector<MediaItem> items = itemsIn(arguments[1]);
    size_t recorded = 0;
    archiver.itemRecorded = [&](const MediaItem&) {
        if (++recorded == items.size()) std::raise(SIGKILL);
    };
    archiver.run(items, optionsFor(arguments[2]), [](const ArchiveProgress&) {});
}

class ExtrasKill : public ::testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs); }

    // Per row on the drive: its file name → whether it has a preview.
    static std::map<QString, bool> previewsOf(const QString& catalogPath) {
        SqliteFile raw(catalogPath);
        std::map<QString, bool> rows;
        for (const QStringList& row : raw.rows("SELECT file_name, thumb IS NOT NULL FROM assets"))
            rows[row[0]] = row[1] == "1";
        return rows;
    }
};

TEST_F(ExtrasKill, ARerunFillsTheExtrasAKillLeftOutAndKeepsTheCreditSidecar) {
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Extras"), 64);
    const TempFolder data;
    const QString sources = data.path() + "/Shoot";
    const QString catalogPath = data.path() + "/Catalog.sqlite";
    const QString root = drive.path("Archive");
    QDir().mkpath(sources);
    for (int i = 1; i <= pictures; ++i)
        GeneratedMedia::writeJpeg(sources + QStringLiteral("/P%1.JPG").arg(i, 4, 10, QLatin1Char('0')),
                                  {1600, 1200}, i);
    // A ".JPG" the metadata library cannot rewrite: its credits go into a sidecar.
    {
        QFile odd(sources + "/Z0001.JPG");
        ASSERT_TRUE(odd.open(QIODevice::WriteOnly));
        odd.write(patternBytes(40'000, 9));
    }
    const std::vector<MediaItem> items = itemsIn(sources);
    ASSERT_EQ(items.size(), size_t(pictures + 1));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(childVariable, catalogPath + '|' + sources + '|' + root);
    environment.insert(QStringLiteral("TMPDIR"), data.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ExtrasKillChild.*"});
    ASSERT_TRUE(child.waitForFinished(120'000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the child was not killed";

    std::map<QString, bool> rows = previewsOf(catalogPath);
    ASSERT_EQ(rows.size(), items.size()) << "every item is recorded before the kill";
    int bare = 0;
    for (const auto& [name, hasPreview] : rows)
        bare += hasPreview ? 0 : 1;
    ASSERT_GT(bare, 1) << "the extras were all in before the kill: nothing to fill in";

    // Skipped, each picture gets what it missed.
    {
        Catalog catalog(Url::fromPath(catalogPath));
        Archiver archiver(catalog);
        const ArchiveProgress done = archiver.run(items, optionsFor(root), [](const ArchiveProgress&) {});
        EXPECT_EQ(done.skipped, int(items.size())) << done.errors.join('\n').toStdString();
        EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
    }
    rows = previewsOf(catalogPath);
    for (const auto& [name, hasPreview] : rows)
        if (name != "Z0001.JPG") {
            EXPECT_TRUE(hasPreview) << name.toStdString() << " still has no preview";
        }

    // With receipts every item is recorded again: the sidecar stays one of the odd picture's files.
    {
        Catalog catalog(Url::fromPath(catalogPath));
        Archiver archiver(catalog);
        ArchiveOptions options = optionsFor(root);
        options.writeMHL = true;
        const ArchiveProgress done = archiver.run(items, options, [](const ArchiveProgress&) {});
        EXPECT_EQ(done.copied, int(items.size())) << done.errors.join('\n').toStdString();
        EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
    }
    SqliteFile raw(catalogPath);
    EXPECT_EQ(raw.rows("SELECT c.rel_path FROM companions c JOIN assets a ON a.id=c.asset_id WHERE "
                       "a.file_name='Z0001.JPG'"),
              (std::vector<QStringList>{{"Archive/Z0001.xmp"}}));
    const QStringList receipts = QDir(root).entryList({QStringLiteral("*.mhl")}, QDir::Files);
    ASSERT_EQ(receipts.size(), 1);
    EXPECT_TRUE(readFile(root + "/" + receipts.front()).contains("<file>Z0001.xmp</file>"));
    for (const auto& [name, hasPreview] : previewsOf(catalogPath))
        if (name != "Z0001.JPG") {
            EXPECT_TRUE(hasPreview) << name.toStdString() << " lost its preview";
        }
}

} // namespace
