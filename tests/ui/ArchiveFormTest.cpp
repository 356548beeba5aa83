// The archive screen's derived values over tables of inputs: room with its 1 % margin, the second
// copy, the inside-source test on real folders and links, the FAT32 sentence and the start rule.
#include "ui/archive/ArchiveForm.h"

#include "core/Url.h"
#include "media/ByteFormat.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Checks that ArchiveForm turns a set of inputs into the right flags and texts. Items and drives
// are made up by the helpers here, and ready() combines them into inputs that can start when there
// is room. The tests change some of those inputs, pass them to derive() and compare the state, or
// hand that state to the text functions. Because the rest stays valid, a changed canStart points
// to the rule under test. Only the inside-source test needs folders on disk.
MediaItem item(qint64 fileSize, std::optional<QString> root = std::nullopt, qint64 companionSize = 0) {
    MediaItem m;
    m.url = Url::fromPath(root.value_or(QStringLiteral("/nowhere")) + QStringLiteral("/a.jpg"));
    m.fileSize = fileSize;
    m.companionSize = companionSize;
    if (root) m.sourceRoot = Url::fromPath(*root);
    return m;
}

// The total is never 0, even for a full drive: 0 free gives a total of 1. That matters because a
// total of 0 means the capacity is unknown, which derive() treats as having room.
VolumeInfo drive(const QString& name, qint64 freeBytes, QString format = QStringLiteral("ext4"),
                 std::optional<qint64> maxFileSize = std::nullopt) {
    VolumeInfo v;
    v.uuid = name + QStringLiteral("-uuid");
    v.name = name;
    v.url = Url::fromPath(QStringLiteral("/media/") + name);
    v.totalBytes = 2 * freeBytes + 1;
    v.freeBytes = freeBytes;
    v.format = std::move(format);
    v.maxFileSize = maxFileSize;
    return v;
}

// Everything a start needs, with one item of `bytes` and a drive with `freeBytes` free.
ArchiveForm::Inputs ready(qint64 bytes, qint64 freeBytes) {
    ArchiveForm::Inputs in;
    in.items = {item(bytes)};
    in.destVol = drive(QStringLiteral("Dest"), freeBytes);
    in.destinationRoot = Url::fromPath(QStringLiteral("/media/Dest/Brindlow Archive"));
    return in;
}

} // namespace

TEST(ArchiveForm, RoomCountsTheMarginAndAMeasuredZeroIsAFullDrive) {
    const struct {
        qint64 bytes, free;
        // With spanning on, a lack of room neither blocks the start nor gives a warning, because
        // the archive may continue on another drive.
        bool spanning;
        bool fits;
        bool warning;
    } cases[] = {
        // 100 GB with its 1 % margin needs 101 GB: 100.5 GB free is not enough.
        {100'000'000'000, 100'500'000'000, false, false, true},
        {100'000'000'000, 100'500'000'000, true, true, false},
        // Room means strictly more than the margin's total.
        {100'000'000'000, 101'000'000'000, false, false, true},
        {100'000'000'000, 101'000'000'001, false, true, false},
        // The margin is truncated: 99 bytes need 99 (99.99), so 100 free is room.
        {99, 100, false, true, false},
        {99, 99, false, false, true},
        // The volume layer lists only drives whose free space it measured: 0 is full.
        {1, 0, false, false, true},
        {1, 0, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " on " << c.free << (c.spanning ? " spanning" : ""));
        ArchiveForm::Inputs in = ready(c.bytes, c.free);
        in.allowSpanning = c.spanning;
        const ArchiveForm::State s = ArchiveForm::derive(in);
        EXPECT_EQ(s.bytes, c.bytes);
        EXPECT_EQ(s.fits, c.fits);
        // ready() fills in everything else, so here the start depends on room alone.
        EXPECT_EQ(s.canStart, c.fits);
        EXPECT_EQ(s.spaceWarning.isEmpty(), !c.warning);
        if (c.warning) {
            EXPECT_EQ(s.spaceWarning,
                      QStringLiteral("Not enough free space on Dest for %1. Turn on “Continue onto "
                                     "another drive” or pick a bigger drive.")
                          .arg(ByteFormat::string(c.bytes)));
        }
    }
    // 100 GB plus 1 % of it, 1 GB. A drive with exactly this much free is still too small, as the
    // third row shows.
    EXPECT_EQ(ArchiveForm::needed(100'000'000'000), 101'000'000'000);

    // A drive reporting no capacity at all (a FUSE driver without statfs) has unknown sizes: room.
    ArchiveForm::Inputs unknown = ready(1000, 0);
    // drive() gives a total of 1 for 0 free bytes, which means full. The total has to be set to 0
    // by hand to get the unknown case.
    unknown.destVol->totalBytes = 0;
    EXPECT_TRUE(ArchiveForm::derive(unknown).fits);
    EXPECT_TRUE(ArchiveForm::derive(unknown).spaceWarning.isEmpty());

    // Companions count; no items means no space text, and nothing to start.
    ArchiveForm::Inputs pair = ready(600, 1000);
    // 600 + 400 makes 1000 bytes, which need 1010 with the margin, so 1000 free is too little.
    // Without the companion the item would need 606 and fit.
    pair.items = {item(600, std::nullopt, 400)};
    EXPECT_EQ(ArchiveForm::derive(pair).bytes, 1000);
    EXPECT_FALSE(ArchiveForm::derive(pair).fits);
    ArchiveForm::Inputs none = ready(0, 0);
    // A drive with nothing free would normally bring a warning, but with nothing to archive there
    // is none; the start is still refused.
    none.items.clear();
    EXPECT_TRUE(ArchiveForm::derive(none).spaceWarning.isEmpty());
    EXPECT_FALSE(ArchiveForm::derive(none).canStart);
}

TEST(ArchiveForm, TheSecondCopyNeedsItsDriveMountedAndRoomForEverything) {
    const struct {
        const char* what;
        bool mirrorEnabled;
        // The archive is 1000 bytes, so the second drive needs more than 1010 free: 2000 is room
        // and 1000 is not. The first drive has 5000 free in every row and never decides the
        // result.
        std::optional<qint64> mirrorFree; // none: the drive is not mounted
        bool spanning;
        bool mirrorFits;
        bool canStart;
        bool warning;
    } cases[] = {
        {"off", false, std::nullopt, false, true, true, false},
        {"drive unplugged", true, std::nullopt, false, false, false, false},
        {"room", true, 2000, false, true, true, false},
        {"no room", true, 1000, false, false, false, true},
        {"spanning helps only the first copy", true, 1000, true, false, false, true},
        {"full", true, 0, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveForm::Inputs in = ready(1000, 5000);
        in.mirrorEnabled = c.mirrorEnabled;
        in.allowSpanning = c.spanning;
        // Left empty when the row has no free space, which is how an unplugged drive reaches
        // derive().
        if (c.mirrorFree) in.mirrorVol = drive(QStringLiteral("Mirror"), *c.mirrorFree);
        const ArchiveForm::State s = ArchiveForm::derive(in);
        EXPECT_EQ(s.mirrorFits, c.mirrorFits);
        EXPECT_EQ(s.canStart, c.canStart);
        EXPECT_EQ(s.mirrorSpaceWarning,
                  c.warning ? QStringLiteral("Not enough free space on Mirror for the second copy.")
                            : QString());
        // The second drive is named only when the copy is turned on and the drive is mounted. Lack
        // of room on it doesn't change this text.
        EXPECT_EQ(ArchiveForm::destinationText(s), c.mirrorEnabled && c.mirrorFree
                                                       ? "Files go to /media/Dest/Brindlow Archive and Mirror"
                                                       : "Files go to /media/Dest/Brindlow Archive");
    }
}

TEST(ArchiveForm, EveryStartConditionDisablesTheButtonOnItsOwn) {
    const struct {
        const char* what;
        // Each function breaks one condition of inputs that could otherwise start.
        std::function<void(ArchiveForm::Inputs&)> change;
    } cases[] = {
        {"a library job", [](auto& in) { in.libraryJob = true; }},
        {"no items", [](auto& in) { in.items.clear(); }},
        {"no destination root", [](auto& in) { in.destinationRoot.reset(); }},
        {"no destination volume", [](auto& in) { in.destVol.reset(); }},
        {"a folder being read", [](auto& in) { in.preparingFolder = true; }},
        {"a second copy without its drive", [](auto& in) { in.mirrorEnabled = true; }},
    };
    // Without this check the rows would prove nothing, since they would also pass if the unchanged
    // inputs could never start.
    ASSERT_TRUE(ArchiveForm::derive(ready(10, 1000)).canStart);
    for (const auto& c : cases) {
        ArchiveForm::Inputs in = ready(10, 1000);
        c.change(in);
        const ArchiveForm::State s = ArchiveForm::derive(in);
        EXPECT_FALSE(s.canStart) << c.what;
        // A warning here would mean that another rule, such as room or the inside-source test, had
        // stopped the start instead of the one named.
        EXPECT_TRUE(s.spaceWarning.isEmpty() && s.mirrorSpaceWarning.isEmpty() && !s.insideSource)
            << c.what << ": disabled without a text of its own";
    }
}

TEST(ArchiveForm, ADestinationInsideTheSourceIsRefusedForEitherCopy) {
    // Real folders are needed because the link can only be followed on disk. Several rows point at
    // folders that don't exist yet, so the test has to work for a path whose last part is missing.
    TempFolder temp;
    const QString photos = temp.path() + QStringLiteral("/Photos");
    QDir().mkpath(photos + QStringLiteral("/Trip"));
    // Its name begins with "Photos", so comparing the paths as plain text would wrongly place it
    // inside the source.
    QDir().mkpath(temp.path() + QStringLiteral("/Photos2"));
    QDir().mkpath(temp.path() + QStringLiteral("/Elsewhere"));
    ASSERT_TRUE(QFile::link(photos, temp.path() + QStringLiteral("/Link to Photos")));

    const struct {
        const char* what;
        QString destination;
        std::optional<QString> mirror;
        // False leaves the items without a source root. There is then nothing to be inside of,
        // even when the destination is the folder the others use as source.
        bool withRoots;
        bool inside;
    } cases[] = {
        {"the source itself", photos, std::nullopt, true, true},
        {"a folder not yet made inside it", photos + "/Brindlow Archive", std::nullopt, true, true},
        {"a subfolder, spelt with ..", photos + "/Trip/../Trip/Archive", std::nullopt, true, true},
        {"through a link to it", temp.path() + "/Link to Photos/Archive", std::nullopt, true, true},
        {"a sibling sharing its name's start", temp.path() + "/Photos2", std::nullopt, true, false},
        {"a sibling not made yet", temp.path() + "/Photos2/Brindlow Archive", std::nullopt, true, false},
        {"elsewhere", temp.path() + "/Elsewhere", std::nullopt, true, false},
        {"items without a source root", photos, std::nullopt, false, false},
        {"the second copy inside it", temp.path() + "/Elsewhere", photos + "/Brindlow Archive", true, true},
        {"the second copy elsewhere", temp.path() + "/Elsewhere", temp.path() + "/Photos2", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveForm::Inputs in = ready(10, 1000);
        // The second item has no root in any row, so one item with a root is enough to refuse the
        // destination, and items without one are passed over.
        in.items = {item(10, c.withRoots ? std::optional<QString>(photos) : std::nullopt), item(5)};
        in.destinationRoot = Url::fromPath(c.destination);
        if (c.mirror) {
            // The second copy gets a mounted drive with ample room, so only the place of its
            // folder can stop the start.
            in.mirrorEnabled = true;
            in.mirrorVol = drive(QStringLiteral("Mirror"), 1000);
            in.mirrorRoot = Url::fromPath(*c.mirror);
        }
        const ArchiveForm::State s = ArchiveForm::derive(in);
        EXPECT_EQ(s.insideSource, c.inside);
        // 15 bytes against 1000 free leaves no other reason to refuse.
        EXPECT_EQ(s.canStart, !c.inside);
        EXPECT_EQ(s.insideSourceWarning.isEmpty(), !c.inside);
    }
}

TEST(ArchiveForm, TheFat32SentenceCountsTheFilesTooBigForIt) {
    // No size limit is set on this drive, so the format name alone has to bring the sentence.
    const VolumeInfo fat = drive(QStringLiteral("STICK"), 1000, QStringLiteral("fat32"));
    const QString base = QStringLiteral("STICK is formatted FAT32, which can't hold any file over 4 GB");
    // The count begins at 4'294'967'295 bytes; one byte less still fits. In the last row three of
    // the four sizes reach it and the 1-byte file does not. With none too big, the sentence ends
    // after the general statement.
    const struct {
        std::vector<qint64> sizes;
        QString sentence;
    } cases[] = {
        {{}, base + "."},
        {{4'294'967'294, 10}, base + "."},
        {{4'294'967'295}, base + " — 1 of your videos won't fit."},
        {{4'294'967'295, 5'000'000'000, 4'294'967'296, 1}, base + " — 3 of your videos won't fit."},
    };
    for (const auto& c : cases) {
        std::vector<MediaItem> items;
        for (qint64 size : c.sizes)
            items.push_back(item(size, std::nullopt, 9'000'000'000)); // companions never count
        EXPECT_EQ(ArchiveForm::fatWarning(fat, items), c.sentence);
    }
    // Other drives get no sentence, however big the files.
    EXPECT_EQ(ArchiveForm::fatWarning(drive("Big", 1, "exfat"), {item(5'000'000'000)}), QString());
    // The size limit alone makes a drive FAT32.
    EXPECT_EQ(ArchiveForm::fatWarning(drive("Odd", 1, "fuseblk", 4'294'967'296), {}),
              "Odd is formatted FAT32, which can't hold any file over 4 GB.");
}

TEST(ArchiveForm, TextsOfTheStartRowAndTheConfirmation) {
    ArchiveForm::Inputs in = ready(0, 10);
    // 1234 items of 1000 bytes make 1'234'000. The drive has only 10 bytes free, so this state
    // can't start, yet the button text still gives the full count and size.
    in.items.assign(1234, item(1000));
    const ArchiveForm::State s = ArchiveForm::derive(in);
    EXPECT_EQ(ArchiveForm::archiveButtonText(s), "Archive 1,234 items · " + ByteFormat::string(1'234'000));
    // Without a destination root there is no path to name, so the text is empty instead of half a
    // sentence.
    in.destinationRoot.reset();
    EXPECT_EQ(ArchiveForm::destinationText(ArchiveForm::derive(in)), QString());
    // The argument adds one condition, a copy on at least two drives; the rest of the message is
    // the same in both forms.
    EXPECT_EQ(
        ArchiveForm::confirmationMessage(false),
        "Each original is removed only after its copy on the drive reads back identical. Files go to the "
        "Trash; Photos items go to Photos' Recently Deleted for 30 days.");
    EXPECT_EQ(
        ArchiveForm::confirmationMessage(true),
        "Each original is removed only after its copy on the drive reads back identical and it's on at "
        "least two drives. Files go to the Trash; Photos items go to Photos' Recently Deleted for 30 days.");
}
