// A two-drive run with credits, killed with SIGKILL at random moments and then run again to the
// end, leaves each item recorded once per drive, with every file on either drive recorded, equal
// to its row's digest and carrying its credits, and no work file or "(2)" copy behind.
// The moments come from a seed that is printed; BRINDLOW_KILL_SEED=<seed> replays them.
#include "archive/ArchiveOptions.h"
#include "archive/ArchiveProgress.h"
#include "archive/Archiver.h"
#include "catalog/Catalog.h"
#include "catalog/CatalogFixture.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "media/MediaScanner.h"
#include "media/VolumeInfo.h"
#include "support/GeneratedMedia.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace {

const char* childVariable = "BRINDLOW_TWO_DRIVE_KILL_CHILD";
const QString copyright = QStringLiteral("© Two Drives");
const QByteArray editedMark = "edited-after-the-first-archive";

QString sidecarText(const QByteArray& extra = {}) {
    return QString::fromUtf8("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                             " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                             "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
                             "   <xmp:Label>" +
                             extra +
                             "</xmp:Label>\n"
                             "  </rdf:Description>\n"
                             " </rdf:RDF>\n"
                             "</x:xmpmeta>\n"
                             "<?xpacket end=\"w\"?>\n");
}

ArchiveOptions optionsFor(const QString& rootA, const QString& rootB) {
    ArchiveOptions options(Url::fromPath(rootA));
    options.mirrorRoot = Url::fromPath(rootB);
    options.layout = ArchiveLayout::flat;
    options.makePreviews = false;
    options.readText = false;
    options.findFaces = false;
    options.copyright = copyright;
    options.keywords = {QStringLiteral("kill"), QStringLiteral("two drives")};
    return options;
}

std::vector<MediaItem> itemsIn(const QString& sources) {
    return MediaScanner::scan({Url::fromPath(sources)}, {}, {});
}

// The run the test starts in a process of its own: "<catalog>|<sources>|<root A>|<root B>".
TEST(TwoDriveKillChild, ArchivesOntoTwoDrives) {
    const QStringList arguments = qEnvironmentVariable(childVariable).split(QLatin1Char('|'));
    if (arguments.size() != 4) GTEST_SKIP() << "runs only as the child of TwoDriveKill";
    Catalog catalog(Url::fromPath(arguments[0]));
    Archiver archiver(catalog);
    archiver.run(itemsIn(arguments[1]), optionsFor(arguments[2], arguments[3]),
                 [](const ArchiveProgress&) {});
}

// JPEGs take the credits themselves; RAW files with a sidecar take them in it; RAW files alone
// get a credit sidecar of their own. "E0001" is archived before the killed run and its sidecar
// edited, so the killed run replaces that sidecar on both drives.
void writeShoot(const QString& folder) {
    QDir().mkpath(folder);
    for (int i = 1; i <= 3; ++i)
        GeneratedMedia::writeJpeg(folder + QStringLiteral("/J%1.JPG").arg(i, 4, 10, QLatin1Char('0')),
                                  {640, 480}, i);
    GeneratedMedia::writeNoisyJpeg(folder + "/J0004.JPG", {1200, 900});
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(folder + '/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    for (int i = 1; i <= 2; ++i) {
        const QString stem = QStringLiteral("R%1").arg(i, 4, 10, QLatin1Char('0'));
        write(stem + ".NEF", patternBytes(800'000, quint32(i)));
        write(stem + ".xmp", sidecarText(stem.toUtf8()).toUtf8());
    }
    for (int i = 1; i <= 2; ++i)
        write(QStringLiteral("N%1.NEF").arg(i, 4, 10, QLatin1Char('0')),
              patternBytes(900'000, quint32(10 + i)));
    write("E0001.NEF", patternBytes(1'000'000, 99));
    write("E0001.xmp", sidecarText("first").toUtf8());
}

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

class TwoDriveKill : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
        driveA.emplace(TestDrives::ext4(QStringLiteral("KILLA"), 96));
        driveB.emplace(TestDrives::ext4(QStringLiteral("KILLB"), 96));
        for (const TestDrive* drive : {&*driveA, &*driveB}) {
            const std::optional<VolumeInfo> volume = VolumeInfo::of(drive->url());
            ASSERT_TRUE(volume);
            uuids.push_back(volume->uuid);
        }
    }

    // Sources for one round, E0001 archived onto both roots with its first sidecar, which is then
    // edited at the source.
    void prepareRound(const QString& sources, const QString& catalogPath, const QString& rootA,
                      const QString& rootB) {
        writeShoot(sources);
        std::vector<MediaItem> first;
        for (const MediaItem& item : itemsIn(sources))
            if (item.fileName() == "E0001.NEF") first.push_back(item);
        ASSERT_EQ(first.size(), 1u);
        Catalog catalog(Url::fromPath(catalogPath));
        Archiver archiver(catalog);
        const ArchiveProgress done =
            archiver.run(first, optionsFor(rootA, rootB), [](const ArchiveProgress&) {});
        ASSERT_EQ(done.copied, 1) << done.errors.join('\n').toStdString();
        QFile sidecar(sources + "/E0001.xmp");
        ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly | QIODevice::Truncate));
        sidecar.write(sidecarText(editedMark).toUtf8());
    }

    // Everything the rule promises, on both drives, once the second run has ended.
    void expectSound(const QString& catalogPath, const QStringList& roots, size_t itemCount) {
        SqliteFile raw(catalogPath);
        EXPECT_EQ(raw.rows("PRAGMA integrity_check"), (std::vector<QStringList>{{"ok"}}));
        for (qsizetype d = 0; d < roots.size(); ++d) {
            SCOPED_TRACE(roots[d].toStdString());
            const QString mount = (d == 0 ? driveA : driveB)->mountPoint();
            const QString volume = "'" + uuids[d] + "'";
            // Per file recorded on this drive: its digest, and how often it is recorded.
            std::map<QString, QString> expected;
            std::map<QString, int> times;
            std::map<QString, QStringList> companionsOf;
            for (const QStringList& row :
                 raw.rows("SELECT id, rel_path, COALESCE(stored_sha, sha256) FROM assets WHERE volume_uuid=" +
                          volume)) {
                expected[row[1]] = row[2];
                ++times[row[1]];
                for (const QStringList& companion : raw.rows(
                         "SELECT rel_path, COALESCE(stored_sha, sha256) FROM companions WHERE asset_id=" +
                         row[0])) {
                    expected[companion[0]] = companion[1];
                    ++times[companion[0]];
                    companionsOf[row[1]] << companion[0];
                }
            }
            EXPECT_EQ(raw.rows("SELECT COUNT(*) FROM assets WHERE volume_uuid=" + volume),
                      (std::vector<QStringList>{{QString::number(itemCount)}}))
                << "each item recorded once";
            for (const auto& [path, count] : times)
                EXPECT_EQ(count, 1) << path.toStdString() << " recorded " << count << " times";

            // Every file in the archive folder is recorded, equals its row, and no work file stays.
            std::set<QString> seen;
            QDirIterator files(roots[d], QDir::Files | QDir::Hidden | QDir::System,
                               QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = files.next();
                const QString name = QFileInfo(path).fileName();
                if (name.startsWith("Brindlow Manifest")) continue;
                EXPECT_FALSE(name.endsWith(".brindlow-partial")) << name.toStdString() << " stayed";
                EXPECT_FALSE(name.contains(" (")) << name.toStdString() << ": the item went to a second name";
                const QString relative = QDir(mount).relativeFilePath(path);
                const auto row = expected.find(relative);
                if (row == expected.end()) {
                    ADD_FAILURE() << relative.toStdString() << " is on the drive and recorded nowhere";
                    continue;
                }
                seen.insert(relative);
                EXPECT_EQ(ContentHasher::sha256(Url::fromPath(path), BypassCache::Yes), row->second)
                    << relative.toStdString() << " differs from its row";
            }
            for (const auto& [path, digest] : expected)
                EXPECT_TRUE(seen.contains(path)) << path.toStdString() << " is recorded and missing";

            // Every item carries its credits: in the JPEG itself, else in a sidecar recorded with it.
            for (const auto& [path, digest] : expected) {
                if (!path.endsWith(".JPG") && !path.endsWith(".NEF")) continue;
                if (path.endsWith(".JPG")) {
                    EXPECT_TRUE(bytesOf(mount + '/' + path).contains(copyright.toUtf8()))
                        << path.toStdString() << " carries no credits";
                    continue;
                }
                const QStringList sidecars = companionsOf[path].filter(".xmp");
                ASSERT_EQ(sidecars.size(), 1) << path.toStdString() << " has no recorded sidecar";
                const QByteArray text = bytesOf(mount + '/' + sidecars.front());
                EXPECT_TRUE(text.contains(copyright.toUtf8()))
                    << sidecars.front().toStdString() << " uncredited";
                if (path.endsWith("E0001.NEF")) {
                    EXPECT_TRUE(text.contains(editedMark)) << "the edited sidecar did not replace the first";
                }
            }
        }
    }

    std::optional<TestDrive> driveA;
    std::optional<TestDrive> driveB;
    std::vector<QString> uuids;
};

TEST_F(TwoDriveKill, EachKillLeavesRecordedCreditedCopiesOrWorkTheNextRunRemoves) {
    const quint64 seed = qEnvironmentVariableIsSet("BRINDLOW_KILL_SEED")
                             ? qEnvironmentVariable("BRINDLOW_KILL_SEED").toULongLong()
                             : std::random_device()();
    std::printf("TwoDriveKill seed %llu (BRINDLOW_KILL_SEED=%llu replays these moments)\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    std::mt19937_64 random(seed);
    constexpr int rounds = 15;
    qint64 wholeRun = 0; // milliseconds the first, uninterrupted round took

    for (int round = 0; round < rounds; ++round) {
        const TempFolder data;
        const QString sources = data.path() + "/Shoot";
        const QString catalogPath = data.path() + "/Catalog.sqlite";
        const QString rootA = driveA->path(QStringLiteral("Round%1").arg(round));
        const QString rootB = driveB->path(QStringLiteral("Round%1").arg(round));
        prepareRound(sources, catalogPath, rootA, rootB);
        if (HasFatalFailure()) return;

        // Round 0 runs whole and gives the span the kills of the others fall in.
        const qint64 delay =
            round == 0 ? -1 : std::uniform_int_distribution<qint64>(0, std::max<qint64>(wholeRun, 1))(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(delay) + " ms");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(childVariable, catalogPath + '|' + sources + '|' + rootA + '|' + rootB);
        // A killed child removes nothing: what it leaves in its temporary folder goes with `data`.
        environment.insert(QStringLiteral("TMPDIR"), data.path());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer clock;
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=TwoDriveKillChild.*"});
        ASSERT_TRUE(child.waitForStarted());
        clock.start();
        if (delay < 0) {
            ASSERT_TRUE(child.waitForFinished(120'000));
            wholeRun = clock.elapsed();
        } else {
            child.waitForFinished(int(delay)); // returns early only when the run has ended
            child.kill();                      // SIGKILL
            child.waitForFinished();
        }
        const bool killed = child.exitStatus() == QProcess::CrashExit;

        const std::vector<MediaItem> items = itemsIn(sources);
        ArchiveProgress done;
        {
            Catalog catalog(Url::fromPath(catalogPath));
            Archiver archiver(catalog);
            done = archiver.run(items, optionsFor(rootA, rootB), [](const ArchiveProgress&) {});
        }
        EXPECT_EQ(done.phase, "Done");
        EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
        EXPECT_EQ(done.copied + done.skipped, int(items.size()));
        expectSound(catalogPath, {rootA, rootB}, items.size());
        std::printf("round %d: %s after %lld ms; the next run copied %d, skipped %d\n", round,
                    killed ? "killed" : "ran whole", static_cast<long long>(delay < 0 ? wholeRun : delay),
                    done.copied, done.skipped);
        QDir(rootA).removeRecursively();
        QDir(rootB).removeRecursively();
        if (HasFailure()) return; // the seed and round above replay it
    }
}

} // namespace
