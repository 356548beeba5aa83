// An archive run killed at any moment leaves a drive whose every file is either its source's bytes
// or what the catalog records for it, a sound catalog, and a second run that completes.
#include "archive/ArchiveOptions.h"
#include "archive/ArchiveProgress.h"
#include "archive/Archiver.h"
#include "catalog/Catalog.h"
#include "catalog/CatalogFixture.h"
#include "core/Url.h"
#include "library/HealthCheck.h"
#include "media/MediaScanner.h"
#include "media/VolumeInfo.h"
#include "support/GeneratedMedia.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

const char* childVariable = "BRINDLOW_RUN_KILL_CHILD";
const QString partialSuffix = QStringLiteral(".brindlow-partial");
// Credits are written into a hidden work file beside the verified partial file, which then
// replaces the partial file.
bool isCreditWork(const QString& name) {
    return name.startsWith(QStringLiteral(".~")) && name.endsWith(QStringLiteral(".brindlow-partial"));
}
const QString copyright = QStringLiteral("© Kill Test");

// The items of the shoot in `sources`, as a cull would hand them to the run: JPEGs alone, each
// RAW file with its sidecar.
std::vector<MediaItem> itemsIn(const QString& sources) {
    return MediaScanner::scan({Url::fromPath(sources)}, {}, {});
}

// The run both processes make: flat into `root`, with credits, so that the copies of the JPEGs
// and the RAW files' sidecars change after they are verified.
ArchiveOptions optionsFor(const QString& root) {
    ArchiveOptions options(Url::fromPath(root));
    options.layout = ArchiveLayout::flat;
    options.makePreviews = false;
    options.readText = false;
    options.findFaces = false;
    options.copyright = copyright;
    options.keywords = {QStringLiteral("reliability")};
    return options;
}

// The run the kill test starts in a process of its own: "<catalog>|<sources>|<root>|<marker>". It
// appends one byte to the marker file after each item it records.
TEST(RunKillChild, ArchivesForTheKillTest) {
    const QStringList arguments = qEnvironmentVariable(childVariable).split(QLatin1Char('|'));
    if (arguments.size() != 4) GTEST_SKIP() << "runs only as the child of RunKill";
    Catalog catalog(Url::fromPath(arguments[0]));
    Archiver archiver(catalog);
    QFile marker(arguments[3]);
    ASSERT_TRUE(marker.open(QIODevice::Append));
    archiver.itemRecorded = [&](const MediaItem&) {
        marker.write("r");
        marker.flush();
    };
    const std::vector<MediaItem> items = itemsIn(arguments[1]);
    archiver.run(items, optionsFor(arguments[2]), [](const ArchiveProgress&) {});
}

// The shoot: big noisy JPEGs (reads in several chunks), small JPEGs, and RAW files with sidecars
// that the credits go into.
void writeShoot(const TempFolder& sources) {
    for (int i = 1; i <= 30; ++i) {
        const QString name = QStringLiteral("P%1").arg(i, 4, 10, QLatin1Char('0'));
        const QString stem = sources.path() + '/' + name;
        switch (i % 3) {
        case 0:
            GeneratedMedia::writeJpeg(stem + ".JPG", {800, 600}, i);
            break;
        case 1:
            GeneratedMedia::writeNoisyJpeg(stem + ".JPG", {1600, 1200});
            break;
        default: {
            sources.write(name + ".NEF", patternBytes(1'500'000, quint32(i)));
            sources.write(name + ".xmp",
                          "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                          " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                          "  <rdf:Description rdf:about=\"\">\n"
                          "  </rdf:Description>\n"
                          " </rdf:RDF>\n"
                          "</x:xmpmeta>\n"
                          "<?xpacket end=\"w\"?>\n");
        }
        }
    }
}

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A moment of the run, seen from outside: what the archive folder holds and how many items the
// child has recorded.
struct Moment {
    const char* name;
    int recorded; // items recorded before the moment may come
    std::function<bool(const QString& root, const QString& sources)> reached;
};

QStringList namesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

bool anyName(const QString& folder, const std::function<bool(const QString&)>& test) {
    const QStringList names = namesIn(folder);
    return std::any_of(names.begin(), names.end(), test);
}

class RunKill : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
        // Flushes reach the disk under the image, so each step of a copy takes long enough to be
        // caught in the act.
        drive.emplace(TestDrives::ext4WithoutImageCache(QStringLiteral("KILLED"), 160));
        const std::optional<VolumeInfo> volume = VolumeInfo::of(drive->url());
        ASSERT_TRUE(volume);
        uuid = volume->uuid;
        writeShoot(sources);
    }

    // What a killed or finished run must leave: a catalog that passes SQLite's own check, every
    // recorded file as recorded, and every other media file under a final name equal to its
    // source, or else holding this run's credits (placed by a run killed before it recorded them,
    // which the next run takes up). Returns the latter.
    QStringList expectSound(const QString& root, const QString& catalogPath) {
        SqliteFile raw(catalogPath);
        EXPECT_EQ(raw.rows("PRAGMA integrity_check"), (std::vector<QStringList>{{"ok"}}));
        std::set<QString> recorded;
        for (const QStringList& row :
             raw.rows("SELECT rel_path FROM assets WHERE volume_uuid='" + uuid +
                      "' UNION SELECT c.rel_path FROM companions c JOIN assets a ON a.id = c.asset_id "
                      "WHERE a.volume_uuid='" +
                      uuid + "'"))
            recorded.insert(row[0]);

        Catalog catalog(Url::fromPath(catalogPath));
        const HealthCheck::Result health = HealthCheck::run(uuid, drive->url(), catalog);
        EXPECT_TRUE(health.changed.empty())
            << QStringList(health.changed.begin(), health.changed.end()).join(' ').toStdString();
        EXPECT_TRUE(health.missing.empty())
            << QStringList(health.missing.begin(), health.missing.end()).join(' ').toStdString();

        QStringList credited;
        const QString folder = QFileInfo(root).fileName();
        for (const QString& name : namesIn(root)) {
            if (name.startsWith('.') || name.endsWith(partialSuffix) || name.startsWith("Brindlow "))
                continue;
            if (recorded.contains(folder + '/' + name)) continue;
            const QByteArray bytes = bytesOf(root + '/' + name);
            if (bytes == bytesOf(sources.path() + '/' + name)) continue;
            credited << name;
            EXPECT_TRUE(bytes.contains(copyright.toUtf8()))
                << name.toStdString() << " is under a final name, recorded nowhere, and not its source";
        }
        return credited;
    }

    std::optional<TestDrive> drive;
    QString uuid;
    TempFolder sources;
};

TEST_F(RunKill, AKilledRunLeavesOnlyVerifiedOrRecordedFilesAndASecondRunCompletes) {
    // Moments to kill at, each after a few items so that the drive already holds recorded ones: a
    // copy being written, a copy written whole (flushed and read back), credits being written into
    // a verified copy, after the credits but before the item is recorded (hashing the credited copy,
    // the catalog rows), just after an item was recorded, while a RAW file and its sidecar are
    // recorded, and while the drive is finished after the last item.
    // The scanner's item order is its own, so a moment names what happens, not which item.
    bool creditsSeen = false;
    const std::vector<Moment> moments = {
        {"copying", 2,
         [](const QString& root, const QString&) {
             return anyName(root, [](const QString& name) { return name.endsWith(partialSuffix); });
         }},
        {"reading back", 5,
         [](const QString& root, const QString& sources) {
             return anyName(root, [&](const QString& name) {
                 if (!name.endsWith(partialSuffix)) return false;
                 const QString source = sources + '/' + name.chopped(partialSuffix.size());
                 return QFileInfo(root + '/' + name).size() >= QFileInfo(source).size();
             });
         }},
        {"writing credits", 8,
         [](const QString& root, const QString&) { return anyName(root, isCreditWork); }},
        {"recording", 11,
         [&](const QString& root, const QString&) {
             const bool crediting = anyName(root, isCreditWork);
             creditsSeen = creditsSeen || crediting;
             return !crediting && creditsSeen;
         }},
        {"between items", 14, [](const QString&, const QString&) { return true; }},
        // The RAW pair P0017: both files copied, its sidecar's credits and rows to come.
        {"recording a RAW pair", 16,
         [](const QString& root, const QString&) {
             return QFileInfo::exists(root + "/P0017.NEF") && QFileInfo::exists(root + "/P0017.xmp");
         }},
        {"finishing the drive", 30,
         [](const QString& root, const QString&) {
             return anyName(root, [](const QString& name) { return name.startsWith("Brindlow Manifest"); });
         }},
    };

    for (size_t round = 0; round < moments.size(); ++round) {
        const Moment& moment = moments[round];
        SCOPED_TRACE(moment.name);
        creditsSeen = false;
        const QString root = drive->path(QStringLiteral("Round%1").arg(round));
        const TempFolder data;
        const QString catalogPath = data.path() + "/Catalog.sqlite";
        const QString marker = data.path() + "/recorded";

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(childVariable, catalogPath + '|' + sources.path() + '|' + root + '|' + marker);
        // A killed child removes nothing: what it leaves in its temporary folder goes with `data`.
        environment.insert(QStringLiteral("TMPDIR"), data.path());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.setStandardOutputFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=RunKillChild.*"});
        ASSERT_TRUE(child.waitForStarted());
        // A guard against a child that hangs, not a measure of speed.
        const QDeadlineTimer guard(std::chrono::minutes(5));
        while (child.state() == QProcess::Running && !guard.hasExpired()) {
            if (QFileInfo(marker).size() >= moment.recorded && moment.reached(root, sources.path())) break;
            QThread::usleep(100);
        }
        const bool killedMidRun = child.state() == QProcess::Running;
        child.kill(); // SIGKILL
        child.waitForFinished();
        ASSERT_TRUE(killedMidRun) << "the run ended before the moment came";
        const qint64 recordedBeforeKill = QFileInfo(marker).size();

        const QStringList creditedAfterKill = expectSound(root, catalogPath);
        EXPECT_LE(creditedAfterKill.size(), 1) << "more than the item in flight";

        const std::vector<MediaItem> items = itemsIn(sources.path());
        ArchiveProgress done;
        {
            Catalog catalog(Url::fromPath(catalogPath));
            Archiver archiver(catalog);
            done = archiver.run(items, optionsFor(root), [](const ArchiveProgress&) {});
        }
        EXPECT_EQ(done.phase, "Done");
        EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
        EXPECT_EQ(done.copied + done.skipped, int(items.size()));
        EXPECT_EQ(expectSound(root, catalogPath), QStringList())
            << "a credited copy stays unrecorded after the second run";
        const QStringList leftovers =
            namesIn(root).filter(QRegularExpression(QRegularExpression::escape(partialSuffix) + "$"));
        EXPECT_EQ(leftovers, QStringList()) << "partial files stay after the second run";
        SqliteFile raw(catalogPath);
        EXPECT_EQ(raw.rows("SELECT COUNT(*) FROM assets WHERE volume_uuid='" + uuid + "'"),
                  (std::vector<QStringList>{{QString::number(items.size())}}))
            << "each item recorded once";
        SqliteFile backup(drive->path("Brindlow Library Backup/Catalog.sqlite"));
        EXPECT_EQ(backup.rows("PRAGMA integrity_check"), (std::vector<QStringList>{{"ok"}}))
            << "the second run's catalog backup on the drive";
        qInfo("killed while %s after %lld items; credited, unrecorded: %s; second run copied %d, skipped %d",
              moment.name, recordedBeforeKill, qUtf8Printable(creditedAfterKill.join(' ')), done.copied,
              done.skipped);
        QDir(root).removeRecursively();
    }
}

} // namespace
