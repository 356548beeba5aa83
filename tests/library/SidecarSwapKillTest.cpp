// A run that swaps an edited sidecar on a drive, killed on either side of the swap: the catalog
// still vouches for the file the drive holds, so a health check finds nothing changed, and the
// next run records the edit.
#include "archive/ArchiveOptions.h"
#include "archive/ArchiveProgress.h"
#include "archive/Archiver.h"
#include "catalog/Catalog.h"
#include "catalog/CatalogFixture.h"
#include "core/Url.h"
#include "library/HealthCheck.h"
#include "media/ContentHasher.h"
#include "media/MediaScanner.h"
#include "media/VolumeInfo.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const char* childVariable = "BRINDLOW_SIDECAR_SWAP_CHILD";

QByteArray sidecarText(const QByteArray& inside) {
    return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n" +
           inside +
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>\n";
}

ArchiveOptions optionsFor(const QString& root, bool credits) {
    ArchiveOptions options(Url::fromPath(root));
    options.layout = ArchiveLayout::flat;
    options.makePreviews = false;
    if (credits) {
        options.copyright = QStringLiteral("© Swap Test");
        options.keywords = {QStringLiteral("swap")};
    }
    return options;
}

// The run the test kills, in a process of its own: "<catalog>|<sources>|<root>|<moment>|<credits>".
// It kills itself (SIGKILL, as the user's kill -9) at the moment named: "before" the edited sidecar
// replaces its copy, or "after" it did, before the item is recorded.
TEST(SidecarSwapKillChild, ArchivesAndIsKilled) {
    const QStringList arguments = qEnvironmentVariable(childVariable).split(QLatin1Char('|'));
    if (arguments.size() != 5) GTEST_SKIP() << "runs only as the child of SidecarSwapKill";
    Catalog catalog(Url::fromPath(arguments[0]));
    Archiver archiver(catalog);
    const auto die = [] { std::raise(SIGKILL); };
    if (arguments[3] == QLatin1String("before"))
        archiver.replacingFile = [&](const QUrl&) { die(); };
    else
        archiver.itemPlaced = [&](const MediaItem&) { die(); };
    archiver.run(MediaScanner::scan({Url::fromPath(arguments[1])}, {}, {}),
                 optionsFor(arguments[2], arguments[4] == QLatin1String("credits")), {});
    ADD_FAILURE() << "the run ended without reaching its moment";
}

class SidecarSwapKill : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
        drive.emplace(TestDrives::ext4(QStringLiteral("SWAP"), 64));
        const std::optional<VolumeInfo> volume = VolumeInfo::of(drive->url());
        ASSERT_TRUE(volume);
        uuid = volume->uuid;
    }

    // Every file the catalog records on the drive is as recorded.
    void expectHealthy(Catalog& catalog) {
        const HealthCheck::Result health = HealthCheck::run(uuid, drive->url(), catalog);
        EXPECT_TRUE(health.changed.empty())
            << QStringList(health.changed.begin(), health.changed.end()).join(' ').toStdString();
        EXPECT_TRUE(health.missing.empty())
            << QStringList(health.missing.begin(), health.missing.end()).join(' ').toStdString();
        EXPECT_EQ(health.checked, 2); // the RAW file and its sidecar
    }

    std::optional<TestDrive> drive;
    QString uuid;
};

TEST_F(SidecarSwapKill, EitherSideOfTheSwapLeavesTheSidecarVouchedFor) {
    for (const bool credits : {false, true}) {
        for (const char* moment : {"before", "after"}) {
            SCOPED_TRACE(std::string(moment) + (credits ? ", with credits" : ", without credits"));
            const TempFolder sources;
            const TempFolder data;
            const QString catalogPath = data.file("Catalog.sqlite");
            const QString root = drive->path(QStringLiteral("Archive-%1-%2").arg(moment).arg(credits));
            sources.write("DSC_0001.NEF", patternBytes(300'000, 7));
            const QString sidecar =
                sources.write("DSC_0001.xmp", sidecarText("   <xmp:Rating>2</xmp:Rating>\n"));
            {
                Catalog catalog(Url::fromPath(catalogPath));
                Archiver archiver(catalog);
                const ArchiveProgress first =
                    archiver.run(MediaScanner::scan({Url::fromPath(sources.path())}, {}, {}),
                                 optionsFor(root, credits), {});
                ASSERT_EQ(first.copied, 1) << first.errors.join('\n').toStdString();
            }
            // Edited at its source: the next run swaps the copy on the drive for the new version.
            sources.write("DSC_0001.xmp", sidecarText("   <xmp:Rating>5</xmp:Rating>\n"));

            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(childVariable, catalogPath + '|' + sources.path() + '|' + root + '|' + moment +
                                                  '|' + (credits ? "credits" : "none"));
            environment.insert(QStringLiteral("TMPDIR"), data.path());
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.setStandardOutputFile(QProcess::nullDevice());
            child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SidecarSwapKillChild.*"});
            ASSERT_TRUE(child.waitForFinished(120'000));
            ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the run ended before its moment";

            QFile copy(root + "/DSC_0001.xmp");
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
            EXPECT_EQ(copy.readAll().contains("<xmp:Rating>5</xmp:Rating>"), moment == std::string("after"));
            {
                SqliteFile raw(catalogPath);
                EXPECT_EQ(raw.rows("PRAGMA integrity_check"), (std::vector<QStringList>{{"ok"}}));
                Catalog catalog(Url::fromPath(catalogPath));
                expectHealthy(catalog);
            }

            // The next run records the edit; the catalog then holds the new version alone.
            Catalog catalog(Url::fromPath(catalogPath));
            {
                Archiver archiver(catalog);
                const ArchiveProgress next =
                    archiver.run(MediaScanner::scan({Url::fromPath(sources.path())}, {}, {}),
                                 optionsFor(root, credits), {});
                EXPECT_TRUE(next.errors.isEmpty()) << next.errors.join('\n').toStdString();
            }
            expectHealthy(catalog);
            const QString onDrive = ContentHasher::sha256(Url::fromPath(root + "/DSC_0001.xmp"));
            SqliteFile raw(catalogPath);
            EXPECT_EQ(raw.rows("SELECT stored_sha, pending_sha FROM companions"),
                      (std::vector<QStringList>{{onDrive, "NULL"}}));
            if (!credits) {
                EXPECT_EQ(onDrive, ContentHasher::sha256(Url::fromPath(sidecar)));
            }
        }
    }
}

} // namespace
