// One edition per item for a day or trip restore, chosen by content and by which drives are plugged in.
#include "library/TripSelection.h"

#include "archive/PlainAsset.h"
#include "core/Url.h"
#include "media/VolumeInfo.h"
#include "support/QtPrint.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <gtest/gtest.h>

using Kind = TestDrives::Kind;

namespace {

// Sixty-four characters is the length of a SHA-256 digest in hex. The four differ only in their
// letter, so a test can change one file's content by naming another constant.
const QString photoSha(64, 'a'), clipSha(64, 'b'), otherSha(64, 'c'), sidecarSha(64, 'd');
// A whole second in UTC (2024-05-01 08:00:00), so that adding milliseconds gives an exact,
// predictable fraction in the tests below.
const QDateTime shot = QDateTime::fromSecsSinceEpoch(1'714'550'400, Qt::UTC);

// One photo with its Live Photo clip, as a drive records it; variations come from the arguments.
struct Item {
    // The tests fill these fields by position, so their order matters: swapping two of the same
    // type, such as folder and clipStored, would still compile and silently change the cases.
    QString drive;
    QString folder = QStringLiteral("2024/2024-05-01");
    std::optional<QString> sha = photoSha;
    std::optional<QDateTime> captured = shot;
    QString clipStored = clipSha;
    bool sidecar = false;
    std::optional<QString> mainStored; // the digest the copy has when it differs from the original
};

class Library {
public:
    // The drive's name doubles as its volume identifier, and the volume is recorded before the
    // asset that refers to it. Adding a second item on the same drive repeats the upsert. The
    // asset goes in before its companions, because they are attached by the id that insert
    // returns.
    qint64 add(const Item& item) {
        catalog.upsertVolume(item.drive, item.drive, 0, 0);
        Catalog::NewAsset asset =
            plainAsset(item.drive, item.folder + "/IMG_0042.HEIC", MediaKind::photo, 1000, item.sha);
        asset.captureDate = item.captured;
        asset.width = 4000;
        asset.height = 3000;
        asset.storedSha = item.mainStored;
        const qint64 id = catalog.insert(asset);
        catalog.addCompanion(id, item.folder + "/IMG_0042.MOV", clipSha, item.clipStored, std::nullopt);
        if (item.sidecar)
            catalog.addCompanion(id, item.folder + "/IMG_0042.xmp", sidecarSha, std::nullopt, std::nullopt);
        return id;
    }

    // The identities of the items kept, in their order.
    std::vector<qint64> kept(const QSet<QString>& mounted) {
        std::vector<qint64> ids;
        // Copies on drives that are not plugged in must be among the candidates too, since several
        // tests pass an empty mounted set and still expect items back.
        for (const CatalogAsset& asset :
             Recovery::tripItems(catalog.allAssets(CatalogQuery::Copies::any), mounted, catalog))
            ids.push_back(asset.id);
        return ids;
    }

    // Must stay declared before the catalog: members are built in this order and destroyed in
    // reverse, so the folder exists before the database opens and outlasts it.
    TempFolder data;
    Catalog catalog{Url::fromPath(data.path() + QStringLiteral("/Catalog.sqlite"))};
};

QSet<QString> mountedDrives() {
    QSet<QString> ids;
    for (const VolumeInfo& volume : VolumeInfo::mounted())
        ids.insert(volume.uuid);
    return ids;
}

} // namespace

TEST(TripSelection, TheCopyOnAPluggedInDriveWinsElseTheOneRecordedFirst) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4);
    TestDrive a = TestDrives::ext4(QStringLiteral("ARCHIVE A"), 16);
    TestDrive b = TestDrives::ext4(QStringLiteral("ARCHIVE B"), 16);
    // Read while both drives are still mounted, because the items must carry the same identifiers
    // that mountedDrives() reports later.
    const QString uuidA = VolumeInfo::from(a.url())->uuid, uuidB = VolumeInfo::from(b.url())->uuid;
    Library library;
    const qint64 onA = library.add({uuidA});
    const qint64 onB = library.add({uuidB});
    // The expectations for "both" and "neither" rest on A being the copy recorded first, which
    // shows as the lower id.
    ASSERT_LT(onA, onB);

    EXPECT_EQ(library.kept(mountedDrives()), std::vector<qint64>{onA}) << "both mounted";
    a.unmount();
    EXPECT_EQ(library.kept(mountedDrives()), std::vector<qint64>{onB}) << "only B mounted";
    b.unmount();
    EXPECT_EQ(library.kept(mountedDrives()), std::vector<qint64>{onA}) << "neither mounted";
    // An ext4 volume keeps its UUID in the file system, so the remounted drive matches the item
    // recorded before.
    a.mountAgain();
    EXPECT_EQ(library.kept(mountedDrives()), std::vector<qint64>{onA}) << "only A mounted";
}

TEST(TripSelection, OnlyTheSameNameTimeFilesAndStoredBytesAreOneItem) {
    // Each second item is compared with a default one on drive A: 1 means they merged, 2 that both
    // stayed. The main file counts by its stored digest, with the original's standing in when none
    // is given: otherSha stored as photoSha merges, photoSha stored as otherSha does not.
    const struct {
        const char* what;
        Item second;
        size_t kept;
    } cases[] = {
        {"the same item in another folder", {"B", "2025/elsewhere"}, 1},
        {"taken at another time", {"B", "2024/2024-05-01", photoSha, shot.addSecs(1)}, 2},
        {"a quarter second later", {"B", "2024/2024-05-01", photoSha, shot.addMSecs(250)}, 2},
        {"one sidecar more", {"B", "2024/2024-05-01", photoSha, shot, clipSha, true}, 2},
        {"its clip stored with other bytes", {"B", "2024/2024-05-01", photoSha, shot, otherSha}, 2},
        {"the original's digest differs, the stored one not",
         {"B", "2024/2024-05-01", otherSha, shot, clipSha, false, photoSha},
         1},
        {"the main file stored with other bytes",
         {"B", "2024/2024-05-01", photoSha, shot, clipSha, false, otherSha},
         2},
        {"no capture date", {"B", "2024/2024-05-01", photoSha, std::nullopt}, 2},
    };
    // A fresh library for each case keeps items of earlier cases from merging with the new one.
    for (const auto& c : cases) {
        Library library;
        library.add({"A"});
        library.add(c.second);
        EXPECT_EQ(library.kept({}).size(), c.kept) << c.what;
    }
}

TEST(TripSelection, ItemsWithoutADateMergeOnlyWithEachOther) {
    Library library;
    const qint64 first = library.add({"A", "x", photoSha, std::nullopt});
    // Merges into the first item despite the other folder, as both lack a date and their files
    // agree.
    library.add({"B", "y", photoSha, std::nullopt});
    const qint64 dated = library.add({"C", "z"});
    const qint64 differentFiles = library.add({"D", "w", photoSha, std::nullopt, otherSha});
    EXPECT_EQ(library.kept({}), (std::vector<qint64>{first, dated, differentFiles}));
}

TEST(TripSelection, ItemsWithoutADigestAreAllKeptMountedFirst) {
    Library library;
    const qint64 a1 = library.add({"A", "x", std::nullopt});
    const qint64 b1 = library.add({"B", "x", std::nullopt});
    const qint64 a2 = library.add({"A", "y", std::nullopt});
    // B's item moves to the front, while the two on A keep their recorded order. Nothing merges,
    // although a1 and b1 agree in folder, name, time and clip.
    EXPECT_EQ(library.kept({"B"}), (std::vector<qint64>{b1, a1, a2}));
    EXPECT_EQ(library.kept({}), (std::vector<qint64>{a1, b1, a2}));
    EXPECT_TRUE(Recovery::tripItems({}, {"A"}, library.catalog).empty());
}

TEST(TripSelection, CaptureTimesAreTheShortestTextThatReadsBackWithAFraction) {
    // Whole seconds keep ".0" and trailing zeros are dropped, so 250 ms reads ".25". A missing
    // date gives the same text as the epoch, so this text alone cannot tell the two apart.
    const struct {
        std::optional<QDateTime> date;
        const char* text;
    } cases[] = {
        {shot, "1714550400.0"},
        {shot.addMSecs(250), "1714550400.25"},
        {shot.addMSecs(1), "1714550400.001"},
        {QDateTime::fromSecsSinceEpoch(0, Qt::UTC), "0.0"},
        {QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC), "-1.5"},
        {std::nullopt, "0.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Recovery::captureTimeText(c.date), QString::fromLatin1(c.text)) << c.text;
}
