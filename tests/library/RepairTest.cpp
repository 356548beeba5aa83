/*
 * Runs Recovery::repair on files archived to two test drives, A and B, that share one catalog.
 * Each repair test damages or deletes copies on A, asks for them by their path on that drive, then
 * checks both the returned messages and the bytes on disk. A path that ends up intact adds no
 * message, so an empty result means complete success. Sources are found through recorded
 * checksums, which is why a test must archive a file before it damages it.
 */
#include "library/Repair.h"

#include "ArchiveDrives.h"
#include "platform/files/FileOps.h"
#include "support/QtPrint.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <vector>

namespace {

const QString reconnect = QStringLiteral("Reconnect the drive to repair it.");

// Expected for a path that has a recorded checksum but for which no other drive supplied a copy
// matching it.
QString noRepair(const QString& path) {
    return QStringLiteral("No verified repair for %1. Connect another archive drive and retry.").arg(path);
}

using RepairTest = ArchiveDrivesTest;

// 300,005 bytes in all, and different from the sidecar, so the two files have different digests
// and neither can stand in for the other.
const QByteArray photo = QByteArray(300'000, 'p') + "photo";
const QByteArray sidecar = "<x:xmpmeta>rating 5</x:xmpmeta>";

TEST_F(RepairTest, AnUnpluggedDriveOnlyAsksToBeReconnected) {
    archive(*a, "2024", {{"IMG_0001.JPG", photo}});
    // The empty list gives the same single message as a real path: the answer depends on the drive
    // being absent from the map, not on what was asked for.
    for (const std::vector<QString>& paths :
         {std::vector<QString>{}, std::vector<QString>{"2024/IMG_0001.JPG"}}) {
        EXPECT_EQ(Recovery::repair(paths, aUUID, {}, catalog), std::vector<QString>{reconnect});
        // A map that holds other drives but lacks A must give the same answer as an empty map.
        std::map<QString, QUrl> onlyB = mounts();
        onlyB.erase(aUUID);
        EXPECT_EQ(Recovery::repair(paths, aUUID, onlyB, catalog), std::vector<QString>{reconnect});
    }
}

TEST_F(RepairTest, RepairsChangedAndMissingFilesAndAnswersEachPathInOrder) {
    archive(*a, "2024/05", {{"IMG_0001.JPG", photo}, {"IMG_0001.xmp", sidecar}});
    archive(*b, "2024/05", {{"IMG_0001.JPG", photo}, {"IMG_0001.xmp", sidecar}});
    // B holds these bytes in another folder, so the repair has to find them by checksum and not by
    // path.
    archive(*a, "2024/06/01", {{"IMG_0002.JPG", "second photo"}});
    archive(*b, "elsewhere", {{"IMG_0002.JPG", "second photo"}});
    // Archived on A alone: an intact file needs no source, so it must not produce a message.
    archive(*a, "2024/07", {{"IMG_0003.JPG", "intact"}});
    flipByte(a->path("2024/05/IMG_0001.JPG"));
    ASSERT_TRUE(QFile::remove(a->path("2024/05/IMG_0001.xmp")));
    ASSERT_TRUE(QDir(a->path("2024/06")).removeRecursively()); // the file and its folders

    // Six paths go in and one message comes out. The unrecorded path does not stop those after it,
    // and the photo listed twice is repaired once and then adds nothing.
    const std::vector<QString> messages =
        Recovery::repair({"2024/05/IMG_0001.JPG", "not/recorded.JPG", "2024/05/IMG_0001.xmp",
                          "2024/06/01/IMG_0002.JPG", "2024/07/IMG_0003.JPG", "2024/05/IMG_0001.JPG"},
                         aUUID, mounts(), catalog);

    EXPECT_EQ(messages, std::vector<QString>{"No recorded checksum for not/recorded.JPG."});
    EXPECT_EQ(read(a->path("2024/05/IMG_0001.JPG")), photo);
    EXPECT_EQ(read(a->path("2024/05/IMG_0001.xmp")), sidecar);
    EXPECT_EQ(read(a->path("2024/06/01/IMG_0002.JPG")), "second photo");
    EXPECT_EQ(entries(a->path("2024/05")), QStringList({"IMG_0001.JPG", "IMG_0001.xmp"}));
    EXPECT_EQ(entries(a->path("2024/06/01")), QStringList({"IMG_0002.JPG"}));
}

TEST_F(RepairTest, ACopyOnTheSameDriveIsNeverASource) {
    // Both copies are on A and B has none, so the intact one in "two" is the only possible source,
    // and it must be refused.
    archive(*a, "one", {{"IMG_0001.JPG", photo}});
    archive(*a, "two", {{"IMG_0001.JPG", photo}});
    flipByte(a->path("one/IMG_0001.JPG"));
    // Kept for comparison: a repair that finds no source must leave the damaged bytes in place,
    // not remove or truncate them.
    const QByteArray damaged = read(a->path("one/IMG_0001.JPG"));

    EXPECT_EQ(Recovery::repair({"one/IMG_0001.JPG"}, aUUID, mounts(), catalog),
              std::vector<QString>{noRepair("one/IMG_0001.JPG")});
    EXPECT_EQ(read(a->path("one/IMG_0001.JPG")), damaged);
}

TEST_F(RepairTest, SourcesMayHaveAnyNameAndRoleWhenTheirStoredChecksumsAgree) {
    archive(*a, "2024", {{"IMG_0001.JPG", photo}, {"IMG_0001.xmp", sidecar}});
    // On B the photo is a main file under another name, the sidecar a companion of another item.
    archive(*b, "renamed", {{"Holiday 1.JPG", photo}});
    archive(*b, "other", {{"IMG_0009.JPG", "another photo"}, {"IMG_0009.xmp", sidecar}});
    flipByte(a->path("2024/IMG_0001.JPG"));
    flipByte(a->path("2024/IMG_0001.xmp"));

    // One call repairs a main file and a companion, each from a different item on B.
    EXPECT_TRUE(
        Recovery::repair({"2024/IMG_0001.JPG", "2024/IMG_0001.xmp"}, aUUID, mounts(), catalog).empty());
    EXPECT_EQ(read(a->path("2024/IMG_0001.JPG")), photo);
    EXPECT_EQ(read(a->path("2024/IMG_0001.xmp")), sidecar);
}

TEST_F(RepairTest, ADamagedSourceGivesWayToTheNextAndNoneLeavesTheFileAsItWas) {
    archive(*a, "2024", {{"IMG_0001.JPG", photo}});
    archive(*b, "newer", {{"IMG_0001.JPG", photo}}, 1'800'000'000); // listed first
    archive(*b, "older", {{"IMG_0001.JPG", photo}}, 1'600'000'000);
    flipByte(a->path("2024/IMG_0001.JPG"));
    // The copy tried first now fails its check, so success below shows that the repair went on to
    // "older".
    flipByte(b->path("newer/IMG_0001.JPG"));

    EXPECT_TRUE(Recovery::repair({"2024/IMG_0001.JPG"}, aUUID, mounts(), catalog).empty());
    EXPECT_EQ(read(a->path("2024/IMG_0001.JPG")), photo);
    EXPECT_EQ(entries(a->path("2024")), QStringList{"IMG_0001.JPG"});

    // Now every other copy is damaged: the file keeps its damaged bytes, its name and its inode.
    flipByte(b->path("older/IMG_0001.JPG"));
    // The first repair made this file good again, so it must be damaged anew or the second call
    // would have nothing to repair.
    flipByte(a->path("2024/IMG_0001.JPG"));
    const QByteArray damaged = read(a->path("2024/IMG_0001.JPG"));
    const QFileInfo before(a->path("2024/IMG_0001.JPG"));
    EXPECT_EQ(Recovery::repair({"2024/IMG_0001.JPG"}, aUUID, mounts(), catalog),
              std::vector<QString>{noRepair("2024/IMG_0001.JPG")});
    EXPECT_EQ(read(a->path("2024/IMG_0001.JPG")), damaged);
    EXPECT_EQ(QFileInfo(a->path("2024/IMG_0001.JPG")).lastModified(), before.lastModified());
    EXPECT_EQ(entries(a->path("2024")), QStringList{"IMG_0001.JPG"});
}

TEST_F(RepairTest, AFileThatAppearsAtAMissingNameIsReplacedByTheVerifiedCopy) {
    archive(*a, "2024", {{"IMG_0001.JPG", photo}});
    archive(*b, "2024", {{"IMG_0001.JPG", photo}});
    const QString dest = a->path("2024/IMG_0001.JPG");
    ASSERT_TRUE(QFile::remove(dest));
    // Something is written at the missing name just as the repair moves its copy there.
    FileOps::setInterferenceForTesting({.beforeRename = [&](const QString& target) {
        // The check on the target leaves other renames alone. The write comes just before the
        // move, so a move that refuses to replace an existing file would fail here.
        if (target == dest) write(dest, "written meanwhile");
    }});
    const std::vector<QString> messages = Recovery::repair({"2024/IMG_0001.JPG"}, aUUID, mounts(), catalog);
    // The hook captures the local dest by reference, so it must be removed before the test
    // returns.
    FileOps::setInterferenceForTesting({});

    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(read(dest), photo);
    EXPECT_EQ(entries(a->path("2024")), QStringList{"IMG_0001.JPG"});
}

} // namespace
