// Recording verified second copies, and drive labels.
#include "CatalogFixture.h"

#include "core/Errors.h"

namespace {

VolumeInfo drive(const QString& uuid, const QString& mountPoint) {
    VolumeInfo volume;
    volume.uuid = uuid;
    volume.url = Url::fromPath(mountPoint);
    return volume;
}

} // namespace

class CatalogReplicasTest : public CatalogTest {
protected:
    // The source: "trip/IMG_1.JPG" on drive S with a RAW partner and a sidecar, two faces and text.
    CatalogAsset source(bool hashed = true) {
        // An asset without a hash gets no companion rows either, so that a test can see both
        // filled in from the copy.
        auto asset = photo("S", "trip/IMG_1.JPG", hashed ? std::optional<QString>("main") : std::nullopt);
        asset.labels = {"beach"};
        asset.ocr = "EXIT";
        asset.thumbName = "t1.jpg";
        const qint64 id = catalog->insert(asset);
        if (hashed) {
            catalog->addCompanion(id, "trip/IMG_1.CR3", "raw", std::nullopt, std::nullopt);
            catalog->addCompanion(id, "trip/IMG_1.XMP", "xmp", std::nullopt, std::nullopt);
        }
        raw.exec(
            QStringLiteral("INSERT INTO faces(asset_id, cluster, embedding, thumb) VALUES(%1, 3, x'0102', "
                           "'Faces/a.jpg'), (%1, 4, x'0304', 'Faces/b.jpg')")
                .arg(id));
        // This reaches the assets table alone, not the full-text row that the insert made for the
        // source; the search for "anna" in the first test counts on that.
        raw.exec(QStringLiteral("UPDATE assets SET people='Anna' WHERE id=%1").arg(id));
        CatalogAsset found;
        for (const CatalogAsset& a : catalog->allAssets(CatalogQuery::Copies::any))
            if (a.id == id) found = a;
        return found;
    }
    const VolumeInfo target = drive("T", "/media/Second");
    const QUrl folder = Url::fromPath("/media/Second/Copies/trip");
    // Name, hash of the original and hash of the file as stored, with the main file first. The XMP
    // differs in its two hashes, so a mix-up of the columns would show.
    const std::vector<Catalog::ArchiveFile> files = {
        {"IMG_1.JPG", "main", "main"}, {"IMG_1.CR3", "raw", "raw"}, {"IMG_1.XMP", "xmp", "xmp2"}};
};

TEST_F(CatalogReplicasTest, ASecondCopyCarriesEverythingKnownAboutTheAsset) {
    const CatalogAsset asset = source();
    // An earlier record at the same drive path goes, with all that hangs on it.
    const qint64 earlier = catalog->insert(photo("T", "Copies/trip/IMG_1.JPG", "stale"));
    catalog->addCompanion(earlier, "Copies/trip/old.xmp", "o", std::nullopt, std::nullopt);
    raw.exec(QStringLiteral("INSERT INTO faces(asset_id, cluster) VALUES(%1, 9)").arg(earlier));

    catalog->recordReplica(asset, target, folder, files);

    const QString id = raw.value("SELECT id FROM assets WHERE volume_uuid='T'");
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM assets WHERE volume_uuid='T'"), "1");
    // Each entry is a table with the column to compare. Zero rows also show that the new asset did
    // not take over the earlier id, since its own companions and faces would then be counted here.
    for (const char* table : {"companions WHERE asset_id", "faces WHERE asset_id", "assets_fts WHERE rowid"})
        EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM %1=%2").arg(table).arg(earlier)), "0")
            << table;
    // The stored path is the folder relative to the mount point: /media/Second/Copies/trip under
    // /media/Second gives Copies/trip.
    EXPECT_EQ(
        raw.rows("SELECT rel_path, file_name, folder, kind, sha256, labels, ocr, thumb, people, stored_sha "
                 "FROM assets WHERE id=" +
                 id),
        (std::vector<QStringList>{{"Copies/trip/IMG_1.JPG", "IMG_1.JPG", "Copies/trip", "photo", "main",
                                   "beach", "EXIT", "t1.jpg", "Anna", "main"}}));
    EXPECT_EQ(raw.rows("SELECT rel_path, sha256, stored_sha, src FROM companions WHERE asset_id=" + id),
              (std::vector<QStringList>{{"Copies/trip/IMG_1.CR3", "raw", "raw", "NULL"},
                                        {"Copies/trip/IMG_1.XMP", "xmp", "xmp2", "NULL"}}));
    EXPECT_EQ(raw.rows("SELECT cluster, hex(embedding), thumb FROM faces WHERE asset_id=" + id +
                       " ORDER BY cluster"),
              (std::vector<QStringList>{{"3", "0102", "Faces/a.jpg"}, {"4", "0304", "Faces/b.jpg"}}));
    CatalogQuery byText;
    // Both words must match in one row. The source has "EXIT" indexed but not the name, so the
    // single hit has to be the new copy.
    byText.text = "exit anna";
    EXPECT_EQ(catalog->search(byText).size(), 1u) << "the copy has its own full-text row, people included";
    // Copies are compared by the original hashes, so the XMP stored as xmp2 still counts as a
    // match for xmp.
    EXPECT_EQ(catalog->copyCount("main", {"raw", "xmp"}), 2);
}

TEST_F(CatalogReplicasTest, AnAssetAddedWithoutHashingIsCompletedFromTheVerifiedCopy) {
    const CatalogAsset asset = source(false);
    catalog->recordReplica(asset, target, folder, files);
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT sha256, stored_sha FROM assets WHERE id=%1").arg(asset.id)),
              (std::vector<QStringList>{{"main", "main"}}));
    // The companions are added under the source's own folder, trip/, not under the folder of the
    // copy whose hashes they take.
    EXPECT_EQ(
        raw.rows(QStringLiteral("SELECT rel_path, sha256, stored_sha FROM companions WHERE asset_id=%1")
                     .arg(asset.id)),
        (std::vector<QStringList>{{"trip/IMG_1.CR3", "raw", "raw"}, {"trip/IMG_1.XMP", "xmp", "xmp2"}}));
    EXPECT_EQ(raw.value("SELECT sha256 FROM assets WHERE volume_uuid='T'"), "main");
}

TEST_F(CatalogReplicasTest, RefusalsAndFailuresLeaveNothingBehind) {
    const CatalogAsset asset = source();
    // Assets, companions and faces in one text, so that one comparison covers the three tables;
    // one hashed source gives 1/2/2.
    const auto count = [&] {
        return raw.value("SELECT COUNT(*) FROM assets") + "/" + raw.value("SELECT COUNT(*) FROM companions") +
               "/" + raw.value("SELECT COUNT(*) FROM faces");
    };
    const QString before = count();
    struct Case {
        const char* name;
        VolumeInfo target;
        std::vector<Catalog::ArchiveFile> files;
        const char* message;
    };
    std::vector<Catalog::ArchiveFile> unhashed = files;
    // The first entry is the main file, and its original hash is what ties a copy to its asset.
    unhashed[0].original.reset();
    const Case cases[] = {
        {"no files", target, {}, "Choose a second drive for IMG_1.JPG."},
        {"main file without digest", target, unhashed, "Choose a second drive for IMG_1.JPG."},
        {"own drive", drive("S", "/media/S"), files, "Choose a second drive for IMG_1.JPG."},
    };
    for (const Case& c : cases) {
        try {
            catalog->recordReplica(asset, c.target, folder, c.files);
            ADD_FAILURE() << c.name << " was recorded";
        } catch (const RecoveryError& error) {
            EXPECT_EQ(error.message(), c.message) << c.name;
        }
    }

    // The asset held in memory outlives its row, as when another program removes it while the
    // files are being copied. The catalog must notice this from the database, since the object
    // passed in still looks complete.
    raw.exec(QStringLiteral("DELETE FROM assets WHERE id=%1").arg(asset.id));
    const QString gone = count();
    try {
        catalog->recordReplica(asset, target, folder, files);
        ADD_FAILURE() << "a vanished source was copied";
    } catch (const RecoveryError& error) {
        EXPECT_EQ(error.message(), "Library changed during the copy. Retry the operation.");
    }
    EXPECT_EQ(count(), gone);
    // Makes sure that the deletion took effect; otherwise the vanished source would not have been
    // tested.
    EXPECT_NE(before, gone);

    const CatalogAsset again = source();
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without a write, so the catalog can still
    // read but cannot start a write of its own.
    raw.exec("BEGIN IMMEDIATE");
    try {
        catalog->recordReplica(again, target, folder, files);
        ADD_FAILURE() << "recorded while another program held the write lock";
    } catch (const RecoveryError& error) {
        EXPECT_EQ(error.message(), "Catalog is busy.");
    } catch (...) {
        ADD_FAILURE() << "unexpected error";
    }
    // Reached on each path above, since the failures reported there do not end the test and other
    // exceptions are caught. It releases the write lock.
    raw.exec("COMMIT");
}

TEST_F(CatalogReplicasTest, DriveLabelsAreStoredAsGivenAndSurviveAnUpsert) {
    catalog->upsertVolume("V1", "One", 1, 1);
    catalog->upsertVolume("V2", "Two", 1, 1);
    catalog->labelDrive("V1", " Drawer 1 ");
    // No volume row exists for this drive, so the label is dropped; it neither appears in the
    // labels nor creates a row, as the final count of 2 confirms.
    catalog->labelDrive("UNKNOWN", "Shelf");
    EXPECT_EQ(catalog->driveLabels(), (std::map<QString, QString>{{"V1", " Drawer 1 "}}));
    catalog->upsertVolume("V1", "Renamed", 2, 2);
    EXPECT_EQ(catalog->driveLabels(), (std::map<QString, QString>{{"V1", " Drawer 1 "}}));
    // An empty label clears the entry but keeps the drive's row.
    catalog->labelDrive("V1", "");
    EXPECT_TRUE(catalog->driveLabels().empty());
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM volumes"), "2");
}
