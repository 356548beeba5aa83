// Verified copies: one hashed read into partial files, flush, uncached read-back, and a final name
// that never replaces a file; on real drives and on both uncached read paths.
#include "CopyFixture.h"

#include "core/Errors.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileReader.h"
#include "platform/files/FileStatus.h"
#include "support/ReadFile.h"
#include "support/TestDrives.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <functional>
#include <utility>

namespace {

using Action = Archiver::TargetPlan::Action;
constexpr qint64 MiB = 1 << 20;

// Runs `work` and returns the BrindlowError code it threw, or -1 for no error.
template <typename Work> int brindlowCode(Work&& work, QString* message = nullptr) {
    try {
        work();
    } catch (const BrindlowError& error) {
        if (message) *message = error.message();
        return error.code();
    }
    return -1;
}

struct RefuseDirect {
    explicit RefuseDirect(bool refuse) { FileReader::refuseDirectForTesting(refuse); }
    ~RefuseDirect() { FileReader::refuseDirectForTesting(false); }
};

// Every drive kind, each with the uncached read-back both through O_DIRECT (where the drive
// allows it) and through the flush-and-drop fallback; two destinations from one read, one on the
// drive and one on the local disk; sizes around the 8 MiB chunk, and nothing at all.
TEST_F(CopyTest, CopiesVerifyOnEveryDriveAndBothUncachedPaths) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs, TestDrives::Kind::Ext4, TestDrives::Kind::ExfatCard);
    std::vector<TestDrive> drives;
    drives.push_back(TestDrives::tmpfs("ram", 96));
    drives.push_back(TestDrives::ext4("EXT", 128));
    drives.push_back(TestDrives::exfatCard("CARD", 128));
    const qint64 sizes[] = {0, 3 * MiB + 5, 2 * ContentHasher::chunk + 4097};
    int round = 0;
    for (const TestDrive& drive : drives) {
        for (const bool refuseDirect : {false, true}) {
            RefuseDirect refuse(refuseDirect);
            for (const qint64 size : sizes) {
                SCOPED_TRACE(drive.mountPoint().toStdString() + (refuseDirect ? " fallback " : " direct ") +
                             std::to_string(size));
                const QByteArray bytes = patternBytes(size, ++round);
                const QString source = scratch_.write(QStringLiteral("src/%1.cr2").arg(round), bytes);
                const QDateTime modified = QDateTime::fromSecsSinceEpoch(1700000000 + round, Qt::UTC);
                FileOps::setModificationDate(source, modified);
                const QString onDrive = drive.path(QStringLiteral("%1.cr2").arg(round));
                const QString local = scratch_.file(QStringLiteral("out/%1.cr2").arg(round));

                qint64 reported = 0;
                int calls = 0;
                const auto results = archiver().copyVerified(
                    url(source), std::vector<QUrl>{url(onDrive), url(local)}, [&](qint64 n) {
                        reported += n;
                        ++calls;
                    });
                ASSERT_EQ(results.size(), 2u);
                for (const auto& [result, path] :
                     {std::pair{results[0], onDrive}, std::pair{results[1], local}}) {
                    EXPECT_EQ(result, (Archiver::CopyResult{url(path), sha(bytes), size, true, false}));
                    EXPECT_EQ(readFile(path), bytes);
                    EXPECT_TRUE(partialsIn(QFileInfo(path).absolutePath()).isEmpty());
                    const auto status = FileStatus::read(path, FollowLinks::Yes);
                    ASSERT_TRUE(status && status->modified);
                    // exFAT keeps dates to 10 ms, the others to the nanosecond
                    EXPECT_LE(std::abs(status->modified->msecsTo(modified)), 10);
                }
                // One report per chunk read, not per destination.
                EXPECT_EQ(reported, size);
                EXPECT_EQ(calls, (size + ContentHasher::chunk - 1) / ContentHasher::chunk);
                FileReader check(onDrive, BypassCache::Yes, ContentHasher::chunk);
                check.next();
                if (refuseDirect)
                    EXPECT_EQ(check.mode(), FileReader::Mode::DroppedCache);
                else
                    EXPECT_NE(check.mode(), FileReader::Mode::Cached);
            }
        }
    }
}

TEST_F(CopyTest, ReusePlansWithAKnownDigestReadNothing) {
    const QByteArray bytes = patternBytes(5000);
    const QString source = scratch_.write("src/a.jpg", bytes);
    const QString existing = scratch_.write("out/a.jpg", bytes);
    // A known digest that is not the file's: were the source read, the results would show it.
    const QString known(64, QLatin1Char('0'));
    std::vector<qint64> reports;
    const auto progress = [&](qint64 n) { reports.push_back(n); };

    auto results = archiver().copyVerified(url(source), {{url(existing), Action::reuse}}, known, progress);
    EXPECT_EQ(results, (std::vector<Archiver::CopyResult>{{url(existing), known, 5000, true, true}}));
    EXPECT_EQ(reports, std::vector<qint64>{5000});

    // No plans: the source is hashed when no digest is known, and the size still reported once.
    reports.clear();
    results =
        archiver().copyVerified(url(source), std::vector<Archiver::TargetPlan>{}, std::nullopt, progress);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(reports, std::vector<qint64>{5000});
    EXPECT_EQ(names(scratch_.file("out")), QStringList{"a.jpg"});
}

TEST_F(CopyTest, PlainDestinationsKeepIdenticalFilesAndNeverOverwriteOthers) {
    const QByteArray bytes = patternBytes(70000, 3);
    QByteArray sameSize = bytes;
    sameSize[100] = char(sameSize[100] ^ 1);
    const QString source = scratch_.write("src/a.jpg", bytes);
    const QString identical = scratch_.write("x/a.jpg", bytes);
    const QString empty = scratch_.file("y/a.jpg");
    const QString differentSameSize = scratch_.write("z/a.jpg", sameSize);
    const QString differentSize = scratch_.write("w/a.jpg", "short");

    const auto results = archiver().copyVerified(
        url(source),
        std::vector<QUrl>{url(identical), url(empty), url(differentSameSize), url(differentSize)}, {});
    const std::vector<Archiver::CopyResult> expected{
        {url(identical), sha(bytes), 70000, true, true},
        {url(empty), sha(bytes), 70000, true, false},
        {url(scratch_.file("z/a (2).jpg")), sha(bytes), 70000, true, false},
        {url(scratch_.file("w/a (2).jpg")), sha(bytes), 70000, true, false},
    };
    EXPECT_EQ(results, expected);
    EXPECT_EQ(readFile(differentSameSize), sameSize);
    EXPECT_EQ(readFile(differentSize), "short");
    EXPECT_EQ(readFile(scratch_.file("z/a (2).jpg")), bytes);
}

// A write plan's name taken before the call, during the copy (after the name was chosen, before
// the verified copy is moved), or with " (2)" taken as well: the copy lands at the next free name
// and whatever stood there is untouched.
TEST_F(CopyTest, ANameTakenAfterPlanningLandsAtTheNextFreeName) {
    struct Case {
        const char* name;
        QStringList takenBefore;
        QStringList takenDuringCopy;
        const char* landsAt;
    };
    const Case cases[] = {
        {"taken before", {"IMG.CR2"}, {}, "IMG (2).CR2"},
        {"taken during", {}, {"IMG.CR2"}, "IMG (2).CR2"},
        {"both taken before", {"IMG.CR2", "IMG (2).CR2"}, {}, "IMG (3).CR2"},
        {"free name taken during", {"IMG.CR2"}, {"IMG (2).CR2"}, "IMG (3).CR2"},
    };
    const QByteArray bytes = patternBytes(200000, 9);
    const QString source = scratch_.write("src/IMG.CR2", bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        for (const QString& name : c.takenBefore)
            folder.write(name, "before " + name.toUtf8());
        const auto intrude = [&](qint64) {
            for (const QString& name : c.takenDuringCopy)
                if (!QFile::exists(folder.file(name))) folder.write(name, "intruder " + name.toUtf8());
        };
        const auto results = archiver().copyVerified(
            url(source), {{url(folder.file("IMG.CR2")), Action::write}}, sha(bytes), intrude);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].url, url(folder.file(c.landsAt)));
        EXPECT_TRUE(results[0].verified);
        EXPECT_EQ(readFile(folder.file(c.landsAt)), bytes);
        for (const QString& name : c.takenBefore)
            EXPECT_EQ(readFile(folder.file(name)), "before " + name.toUtf8());
        for (const QString& name : c.takenDuringCopy)
            EXPECT_EQ(readFile(folder.file(name)), "intruder " + name.toUtf8());
        EXPECT_TRUE(partialsIn(folder.path()).isEmpty());
    }
}

TEST_F(CopyTest, ReplacePlansSwapTheOldFileOrMoveWhenItVanished) {
    const QByteArray bytes = "<x:xmpmeta rating=5/>";
    const QString source = scratch_.write("src/IMG.xmp", bytes);
    const QString old = scratch_.write("out/IMG.xmp", "<x:xmpmeta rating=1/>");
    auto results = archiver().copyVerified(url(source), {{url(old), Action::replace}}, std::nullopt, {});
    EXPECT_EQ(results[0], (Archiver::CopyResult{url(old), sha(bytes), bytes.size(), true, false}));
    EXPECT_EQ(readFile(old), bytes);

    const QString vanishing = scratch_.write("out2/IMG.xmp", "<old/>");
    results = archiver().copyVerified(url(source), {{url(vanishing), Action::replace}}, std::nullopt,
                                      [&](qint64) { QFile::remove(vanishing); });
    EXPECT_TRUE(results[0].verified);
    EXPECT_EQ(readFile(vanishing), bytes);
    EXPECT_EQ(names(scratch_.file("out2")), QStringList{"IMG.xmp"});
}

// The progress callback runs between writing and reading back, so it can spoil one partial file as
// a failing device would: that copy reports verified false and leaves nothing; the other goes on.
TEST_F(CopyTest, AReadBackThatDiffersLeavesNoCopyAndNoPartial) {
    const QByteArray bytes = patternBytes(100000, 4);
    const QString source = scratch_.write("src/a.mov", bytes);
    const QString spoiled = scratch_.file("bad/a.mov");
    const QString good = scratch_.file("good/a.mov");
    const auto results =
        archiver().copyVerified(url(source), std::vector<QUrl>{url(spoiled), url(good)}, [&](qint64) {
            QFile partial(spoiled + ".brindlow-partial");
            ASSERT_TRUE(partial.open(QIODevice::Append));
            partial.write("x");
        });
    EXPECT_EQ(results[0], (Archiver::CopyResult{url(spoiled), sha(bytes), 100000, false, false}));
    EXPECT_EQ(results[1], (Archiver::CopyResult{url(good), sha(bytes), 100000, true, false}));
    EXPECT_TRUE(names(scratch_.file("bad")).isEmpty());
    EXPECT_EQ(names(scratch_.file("good")), QStringList{"a.mov"});
}

// Failures that end the whole call: nothing at any final name and no partial file anywhere.
TEST_F(CopyTest, FailuresLeaveNoPartialAndNothingAtTheFinalNames) {
    const QByteArray bytes = patternBytes(3 * ContentHasher::chunk + 11, 5);
    const QString source = scratch_.write("src/clip.mp4", bytes);
    const QString first = scratch_.file("one/clip.mp4");
    const QString second = scratch_.file("two/clip.mp4");
    scratch_.write("one/clip.mp4.brindlow-partial", "left by a killed copy");
    const std::vector<Archiver::TargetPlan> plans{{url(first), Action::write}, {url(second), Action::write}};

    // Cancelled after the first chunk.
    EXPECT_THROW(
        archiver().copyVerified(url(source), plans, std::nullopt, [&](qint64) { archiver().cancel(); }),
        CancellationError);
    renewArchiver();
    // The source differs from what the planner hashed.
    QString message;
    EXPECT_EQ(brindlowCode([&] { archiver().copyVerified(url(source), plans, sha("other"), {}); }, &message),
              42);
    EXPECT_EQ(
        message,
        QStringLiteral("\u201Cclip.mp4\u201D changed while it was being archived. Run the archive again."));

    EXPECT_TRUE(names(scratch_.file("one")).isEmpty());
    EXPECT_TRUE(names(scratch_.file("two")).isEmpty());
    EXPECT_EQ(readFile(source), bytes);

    // A cancelled engine stops before the first chunk.
    archiver().cancel();
    EXPECT_THROW(archiver().copyVerified(url(source), plans, std::nullopt, {}), CancellationError);
    EXPECT_TRUE(names(scratch_.file("one")).isEmpty());
}

// Links planted on a drive, beneath the root the copy is reached from: a folder on the way that
// is a link refuses the copy (error 3) with nothing written where it points; a link at the partial
// file's name is removed as a leftover, and the file it pointed at keeps its bytes.
TEST_F(CopyTest, PlantedLinksBeneathTheRootSendNothingElsewhere) {
    const QByteArray bytes = patternBytes(70000, 8);
    const QString source = scratch_.write("src/a.jpg", bytes);
    const QString drive = scratch_.file("drive");
    const QString outside = scratch_.file("home");
    const QString victim = scratch_.write("home/.profile", "the user's own");
    QDir().mkpath(drive + "/real");
    ASSERT_TRUE(QFile::link(outside, drive + "/linked"));
    ASSERT_TRUE(QFile::link(victim, drive + "/real/a.jpg.brindlow-partial"));

    Archiver::TargetPlan throughLink{url(drive + "/linked/a.jpg"), Action::write, drive};
    EXPECT_EQ(brindlowCode([&] { archiver().copyVerified(url(source), {throughLink}, std::nullopt, {}); }),
              3);
    EXPECT_EQ(names(outside), QStringList{".profile"});

    Archiver::TargetPlan besideLink{url(drive + "/real/a.jpg"), Action::write, drive};
    const auto results = archiver().copyVerified(url(source), {besideLink}, std::nullopt, {});
    EXPECT_TRUE(results.at(0).verified);
    EXPECT_EQ(readFile(drive + "/real/a.jpg"), bytes);
    EXPECT_EQ(names(drive + "/real"), QStringList{"a.jpg"});
    EXPECT_EQ(readFile(victim), "the user's own");
}

// What is still to go into a copy goes into its verified partial file, before the final name: the
// placed file holds it and the result carries its digest. A finisher that fails places nothing and
// leaves no partial file.
TEST_F(CopyTest, AFinishedPartialTakesTheNameAndAFailedOnePlacesNothing) {
    const QByteArray bytes = patternBytes(50000, 9);
    const QString source = scratch_.write("src/a.cr2", bytes);
    const QString one = scratch_.file("one/a.cr2");
    const QString two = scratch_.file("two/a.cr2");
    QDir().mkpath(scratch_.file("one"));
    QDir().mkpath(scratch_.file("two"));
    const std::vector<Archiver::TargetPlan> plans{{url(one), Action::write}, {url(two), Action::write}};
    std::vector<QString> seenFinalNames;
    const auto results =
        archiver().copyVerified(url(source), plans, std::nullopt, {},
                                [&](size_t plan, const DriveFiles::Folder& folder, const QString& partial,
                                    const QString& destination) -> std::optional<QString> {
                                    seenFinalNames.push_back(destination);
                                    EXPECT_FALSE(QFileInfo::exists(destination))
                                        << "finished before the name is taken";
                                    if (plan == 1) return std::nullopt;
                                    QFile file(DriveFiles::pathOf(folder, partial));
                                    EXPECT_TRUE(file.open(QIODevice::Append));
                                    file.write("+credits");
                                    file.close();
                                    return sha(bytes + "+credits");
                                });
    EXPECT_EQ(seenFinalNames, (std::vector<QString>{one, two}));
    EXPECT_EQ(readFile(one), bytes + "+credits");
    EXPECT_EQ(results.at(0).storedSha, sha(bytes + "+credits"));
    EXPECT_EQ(results.at(0).sha256, sha(bytes));
    EXPECT_EQ(readFile(two), bytes);
    EXPECT_EQ(results.at(1).storedSha, std::nullopt);

    const QString three = scratch_.file("three/a.cr2");
    QDir().mkpath(scratch_.file("three"));
    EXPECT_THROW(archiver().copyVerified(url(source), {{url(three), Action::write}}, std::nullopt, {},
                                         [](size_t, const DriveFiles::Folder& folder, const QString&,
                                            const QString&) -> std::optional<QString> {
                                             throw FileSystemError(EIO, folder.path());
                                         }),
                 FileSystemError);
    EXPECT_TRUE(names(scratch_.file("three")).isEmpty());
}

// A source written to while it is read, with no digest known beforehand: the copy holds no
// version of it, so nothing is placed and the call fails with 42 (a recording still being written,
// a file saved over by an editor, one whose writer put the old date back).
TEST_F(CopyTest, ASourceWrittenToDuringTheReadIsNeverPlaced) {
    const qint64 size = 2 * ContentHasher::chunk + 4097;
    struct Case {
        const char* name;
        std::function<void(const QString& source)> change;
    };
    const Case cases[] = {
        {"grows",
         [](const QString& source) {
             QFile file(source);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write(QByteArray(5000, 'g'));
         }},
        {"rewritten in place",
         [&](const QString& source) {
             QFile file(source);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.write(patternBytes(size, 99));
         }},
        {"rewritten, old date put back",
         [](const QString& source) {
             const QDateTime before = QFileInfo(source).lastModified();
             {
                 QFile file(source);
                 ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                 file.seek(ContentHasher::chunk * 2);
                 file.write("changed");
             }
             FileOps::setModificationDate(source, before);
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source =
            scratch_.write(QStringLiteral("src/%1.mov").arg(round + 1), patternBytes(size, round + 1));
        ++round;
        const QString destination = scratch_.file(QStringLiteral("out%1/%1.mov").arg(round));
        QDir().mkpath(QFileInfo(destination).absolutePath());
        bool changed = false;
        QString message;
        EXPECT_EQ(brindlowCode(
                      [&] {
                          archiver().copyVerified(url(source), std::vector<QUrl>{url(destination)},
                                                  [&](qint64) {
                                                      if (std::exchange(changed, true)) return;
                                                      c.change(source);
                                                  });
                      },
                      &message),
                  42);
        EXPECT_TRUE(message.contains(QStringLiteral("changed while it was being archived")));
        EXPECT_TRUE(names(QFileInfo(destination).absolutePath()).isEmpty());
    }
}

// Names up to the file system's limit archive (their partial file takes a shorter name that still
// ends in the suffix); a name the file system refuses fails in its own words, not as a folder that
// cannot be written.
TEST_F(CopyTest, LongNamesArchiveAndRefusedNamesSayWhy) {
    const QByteArray bytes = patternBytes(5000, 8);
    const QString source = scratch_.write("src/a.jpg", bytes);
    const QString folder = scratch_.file("long");
    QDir().mkpath(folder);
    for (const int length : {238, 239, 250, 255}) {
        SCOPED_TRACE(length);
        const QString name = QString(length - 4, QLatin1Char('n')) + ".jpg";
        const QString destination = folder + "/" + name;
        const auto result = archiver().copyVerified(url(source), std::vector<QUrl>{url(destination)}, {});
        EXPECT_TRUE(result.at(0).verified);
        EXPECT_EQ(readFile(destination), bytes);
        EXPECT_TRUE(partialsIn(folder).isEmpty());
    }
    // A partial file a killed copy left under the shortened name is the one the next copy replaces.
    const QString longName = folder + "/" + QString(251, QLatin1Char('k')) + ".jpg";
    archiver().copyVerified(url(source), std::vector<QUrl>{url(longName)},
                            [&](qint64) { EXPECT_EQ(partialsIn(folder).size(), 1); });

    struct Refused {
        const char* what;
        QString destination;
        QString reason;
    };
    std::vector<Refused> refused{
        {"too long", folder + "/" + QString(256, QLatin1Char('x')), QStringLiteral("File name too long")}};
    std::optional<TestDrive> card;
    if (TestDrives::whyUnavailable({TestDrives::Kind::ExfatCard}).isEmpty()) {
        card.emplace(TestDrives::exfatCard("CARD", 32));
        refused.push_back({"exFAT-illegal", card->path("a?b.jpg"),
                           QStringLiteral("“CARD” can't hold this name (exFAT doesn't allow “?” in names)")});
    }
    std::optional<TestDrive> fat;
    if (TestDrives::whyUnavailable({TestDrives::Kind::Fat32}).isEmpty()) {
        fat.emplace(TestDrives::fat32("OLDSTICK", 64));
        refused.push_back({"FAT32-illegal", fat->path("12:30.jpg"),
                           QStringLiteral("“OLDSTICK” can't hold this name (FAT32 doesn't allow “:” in names)")});
    }
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        try {
            archiver().copyVerified(url(source), std::vector<QUrl>{url(r.destination)}, {});
            ADD_FAILURE() << "copied";
        } catch (const FileSystemError& error) {
            EXPECT_TRUE(error.message().startsWith(r.destination + ": ")) << error.message().toStdString();
            if (!r.reason.isEmpty()) {
                EXPECT_EQ(error.systemText(), r.reason);
            }
            EXPECT_FALSE(error.message().contains("Can't write to"));
        }
        EXPECT_FALSE(QFile::exists(r.destination));
    }
}

TEST_F(CopyTest, TheOriginalItselfIsRefusedFromBothEntryPoints) {
    const QString source = scratch_.write("src/a.jpg", patternBytes(1000));
    const QString link = scratch_.file("out/link.jpg");
    ASSERT_TRUE(QFile::link(source, link));
    const QString hard = scratch_.file("out/hard.jpg");
    std::filesystem::create_hard_link(source.toStdString(), hard.toStdString());
    const QString dotted = scratch_.path() + "/src/../src/a.jpg";

    for (const QString& destination : {link, hard, dotted, source}) {
        SCOPED_TRACE(destination.toStdString());
        QString message;
        EXPECT_EQ(brindlowCode(
                      [&] {
                          archiver().copyVerified(url(source), {{url(destination), Action::write}},
                                                  std::nullopt, {});
                      },
                      &message),
                  41);
        EXPECT_EQ(brindlowCode(
                      [&] { archiver().copyVerified(url(source), std::vector<QUrl>{url(destination)}, {}); }),
                  41);
        EXPECT_EQ(message,
                  "The destination is the original file itself. Pick a folder that isn't the one you're "
                  "archiving from.");
    }
    EXPECT_EQ(brindlowCode([&] { archiver().copyVerified(url(source), url(scratch_.file("src")), {}); }), 41);
    EXPECT_EQ(names(scratch_.file("out")), (QStringList{"hard.jpg", "link.jpg"}));
}

TEST_F(CopyTest, SameFileComparesDeviceAndInode) {
    const QString a = scratch_.write("a.jpg", "x");
    const QString b = scratch_.write("b.jpg", "x");
    const QString link = scratch_.file("link.jpg");
    ASSERT_TRUE(QFile::link(a, link));
    EXPECT_TRUE(Archiver::sameFile(url(a), url(link)));
    EXPECT_FALSE(Archiver::sameFile(url(a), url(b)));
    EXPECT_FALSE(Archiver::sameFile(url(a), url(scratch_.file("missing.jpg"))));
}

TEST_F(CopyTest, AMissingFolderIsError3NamingIt) {
    const QString source = scratch_.write("src/a.jpg", "x");
    QString message;
    EXPECT_EQ(
        brindlowCode([&] { archiver().copyVerified(url(source), url(scratch_.path() + "/nowhere"), {}); },
                     &message),
        3);
    EXPECT_EQ(message, "Can't write to " + scratch_.path() + "/nowhere");
    EXPECT_FALSE(QFile::exists(scratch_.path() + "/nowhere"));
}

TEST_F(CopyTest, CopyIntoFolderUsesTheSourceName) {
    const QByteArray bytes = patternBytes(12345, 8);
    const QString source = scratch_.write("src/DSC 0001.ARW", bytes);
    const QString folder = scratch_.file("card/DCIM");
    QDir().mkpath(folder);
    const auto result = archiver().copyVerified(url(source), url(folder), {});
    EXPECT_EQ(result, (Archiver::CopyResult{url(folder + "/DSC 0001.ARW"), sha(bytes), 12345, true, false}));
}

} // namespace
