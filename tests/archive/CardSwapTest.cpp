// A run over a camera card reads the card's volume for every item; the card may be swapped for
// another between two items, and the other card must never be taken for the first one.
#include "RunFixture.h"

#include "support/BindMount.h"
#include "support/TestDrives.h"

#include <QFile>

#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The same two pictures, with the same dates, on `card`: only the cards' identities differ.
void writePictures(const TestDrive& card) {
    ASSERT_TRUE(QDir().mkpath(card.path(QStringLiteral("DCIM/100TEST"))));
    for (int i = 1; i <= 2; ++i) {
        const QString path = card.path(QStringLiteral("DCIM/100TEST/IMG_000%1.JPG").arg(i));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(patternBytes(20'000, i)), 20'000);
        file.close();
        // Whole seconds, which exFAT stores exactly; UTIME_NOW for the access time, since exFAT
        // through FUSE ignores a call that leaves one of the two as it is.
        const struct timespec times[2] = {{0, UTIME_NOW}, {1'600'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
}

} // namespace

class CardSwap : public RunTest {};

TEST_F(CardSwap, AnotherCardInTheSameSlotBetweenTwoItemsIsNeverTakenForTheFirst) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::ExfatCard, TestDrives::Kind::Ext4);
    TestDrive first = TestDrives::exfatCard(QStringLiteral("FIRSTCARD"), 16);
    TestDrive second = TestDrives::exfatCard(QStringLiteral("OTHERCARD"), 16);
    TestDrive drive = TestDrives::ext4(QStringLiteral("ARCHIVE"), 32);
    ASSERT_NO_FATAL_FAILURE(writePictures(first));
    ASSERT_NO_FATAL_FAILURE(writePictures(second));
    const QString slot = scratch_.path() + QStringLiteral("/reader");
    QDir().mkpath(slot);
    std::optional<BindMount> reader(std::in_place, first.mountPoint(), slot);
    ASSERT_TRUE(reader->mounted()) << std::strerror(errno);

    std::vector<MediaItem> items;
    for (int i = 1; i <= 2; ++i)
        items.emplace_back(url(slot + QStringLiteral("/DCIM/100TEST/IMG_000%1.JPG").arg(i)),
                           std::vector<QUrl>{}, MediaKind::photo, 20'000, 0, std::nullopt,
                           QDateTime(QDate(2020, 9, 13), QTime(12, 26, 40), Qt::UTC), url(slot));
    ArchiveOptions options(url(drive.path(QStringLiteral("Archive"))));
    options.layout = ArchiveLayout::flat;
    options.makePreviews = false;
    // The slot is a loop device's file system, which counts as a card only when asked to.
    options.debugTreatSourceAsCard = true;
    const ArchiveProgress offload = run(items, options);
    ASSERT_EQ(offload.copied, 2) << offload.errors.join('\n').toStdString();

    // Again, with the other card put in the reader as the run takes up the second item.
    renewArchiver();
    recordCopies();
    bool swapped = false;
    archiver().itemStarting = [&](const MediaItem& item) {
        if (item.url != items[1].url) return;
        // The run may still be reading this item's files on the first card, ahead of its turn: what
        // it read there must count for nothing on the second.
        swapped = reader->pullOut();
        if (swapped) reader.emplace(second.mountPoint(), slot);
        swapped = swapped && reader->mounted();
    };
    const ArchiveProgress again = run(items, options);
    ASSERT_TRUE(swapped) << std::strerror(errno);
    EXPECT_EQ(again.skippedFromCard, 1) << "the other card has no offload record of its own";
    EXPECT_EQ(again.skipped, 2) << "its picture is the same, and archived by content";
    EXPECT_EQ(again.copied, 0);
    EXPECT_EQ(again.failed, 0) << again.errors.join('\n').toStdString();
}
