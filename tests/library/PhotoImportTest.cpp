// A restored item brought into a real photo library in a temporary folder, and read back out of it.
#include "library/PhotoImport.h"

#include "ArchivedDrive.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "support/GeneratedMedia.h"
#include "support/PhotoLibraryFixture.h"
#include "support/QtPrint.h"

#include <QDir>
#include <QStringList>

#include <gtest/gtest.h>

namespace RT = PhotoResourceType;

namespace {

// Real media bytes made once per test, stored under any name a case needs.
struct Media {
    explicit Media(TestPhotoLibrary& library)
        : jpeg(TestPhotoLibrary::bytesOf(
              GeneratedMedia::writeJpeg(library.scratch("src") + "/a.jpg", {64, 48}))),
          mov(TestPhotoLibrary::bytesOf(
              GeneratedMedia::writeMov(library.scratch("src") + "/b.mov", {64, 48}, 0.5))) {}
    const QByteArray jpeg, mov;
    // The explicit length keeps the zero byte; built from the literal alone, the array would end
    // after three bytes.
    const QByteArray raw = QByteArray("II*\0", 4) + QByteArray(4000, 'r'); // read by name, never decoded
    const QByteArray xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
};

// A folder as the restore leaves it: files by name, each entry carrying the digest of its copy.
class Restored {
public:
    // Keeps a reference to the library, which therefore has to outlive this object.
    Restored(TestPhotoLibrary& library, const QString& name)
        : library_(library), folder_(library.scratch(name)) {}

    // Call order matters: it becomes the order of `files`, and so the order in which the import
    // meets the resources. Returns itself so that calls can be chained.
    Restored& put(const QString& name, const QByteArray& bytes) {
        QFile out(folder_ + '/' + name);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write " + name.toStdString());
        const QString digest = ArchivedDrive::digestOf(bytes);
        // Both checksum fields get the same digest, as for a copy identical to its original. Tests
        // then spoil `stored` alone.
        files.push_back({name, digest, digest});
        return *this;
    }

    void import(std::optional<QDateTime> date = std::nullopt) const {
        Recovery::importPhotos(Url::fromPath(folder_), files, date);
    }
    // The message of the RecoveryError the import ends with; empty when it succeeds.
    QString failure() const {
        // Other exception types pass through and fail the test, so they can't be mistaken for
        // success.
        try {
            import();
        } catch (const RecoveryError& error) {
            return error.message();
        }
        return {};
    }

    // The import leaves the identifier of the asset it created in this file inside the folder; the
    // lookups below start from it.
    QString marker() const {
        return QString::fromUtf8(TestPhotoLibrary::bytesOf(folder_ + '/' + Recovery::photosImportMarker));
    }
    // Hidden files are included because the marker and the read-back copies have names starting
    // with a dot and would otherwise go unnoticed.
    QStringList entries() const { return QDir(folder_).entryList(QDir::Files | QDir::Hidden); }
    const QString& path() const { return folder_; }

    // "name:type" of every resource of the asset the marker names, in import order.
    QStringList resources() const {
        QStringList result;
        const auto assets = library_.library().fetchAssetsWithIdentifiers({marker()});
        // A placeholder entry makes the comparison fail readably and keeps front() off an empty
        // list.
        if (assets.empty()) return {"no asset"};
        for (const PhotoResource& r : library_.library().resources(assets.front()))
            result << r.originalFilename + ':' + QString::number(r.type);
        return result;
    }

    // Public so that a test can alter a digest after put has written the file.
    std::vector<Recovery::ArchiveFile> files;

private:
    TestPhotoLibrary& library_;
    QString folder_;
};

// Counts the whole library, so tests that import several items compare against a running total.
size_t assetCount(TestPhotoLibrary& library) {
    return library.library().fetchAssets().size();
}

} // namespace

TEST(PhotoImport, EachItemBecomesOneAssetWithItsMediaAsTypedResources) {
    TestPhotoLibrary library;
    const Media m(library);
    ASSERT_FALSE(m.mov.isEmpty()) << "ffmpeg made no movie";
    using Files = std::vector<std::pair<QString, QByteArray>>;
    // The type depends on what else is in the item, not on file order or letter case: a RAW is 4
    // beside a JPEG but 1 alone, and a clip is 9 beside a still but 2 alone. The resources
    // themselves keep the order of the files.
    const struct {
        const char* what;
        Files files;
        QStringList resources;
    } cases[] = {
        {"RAW first", {{"IMG_1.CR2", m.raw}, {"IMG_1.JPG", m.jpeg}}, {"IMG_1.CR2:4", "IMG_1.JPG:1"}},
        {"JPEG first", {{"IMG_2.JPG", m.jpeg}, {"IMG_2.CR2", m.raw}}, {"IMG_2.JPG:1", "IMG_2.CR2:4"}},
        {"RAW only", {{"IMG_3.CR2", m.raw}}, {"IMG_3.CR2:1"}},
        {"Live Photo", {{"IMG_4.jpg", m.jpeg}, {"IMG_4.MOV", m.mov}}, {"IMG_4.jpg:1", "IMG_4.MOV:9"}},
        {"RAW, JPEG and clip in mixed case",
         {{"IMG_5.Cr2", m.raw}, {"IMG_5.JPEG", m.jpeg}, {"IMG_5.mov", m.mov}},
         {"IMG_5.Cr2:4", "IMG_5.JPEG:1", "IMG_5.mov:9"}},
        {"one video", {{"CLIP_6.MOV", m.mov}}, {"CLIP_6.MOV:2"}},
        {"a sidecar stays out", {{"IMG_7.JPG", m.jpeg}, {"IMG_7.XMP", m.xmp}}, {"IMG_7.JPG:1"}},
    };
    const QDateTime captured = QDateTime::fromSecsSinceEpoch(1'714'550'400, Qt::UTC);
    // All cases share one library, so each import has to raise the count by exactly one, even when
    // the item has three files.
    size_t made = 0;
    for (const auto& c : cases) {
        // The case's description also names its scratch folder, so descriptions must be unique and
        // valid as folder names.
        Restored item(library, c.what);
        for (const auto& [name, bytes] : c.files)
            item.put(name, bytes);
        ASSERT_NO_THROW(item.import(captured)) << c.what;
        EXPECT_EQ(assetCount(library), ++made) << c.what;
        EXPECT_EQ(item.resources(), c.resources) << c.what;
        const auto asset = library.library().fetchAssetsWithIdentifiers({item.marker()});
        ASSERT_EQ(asset.size(), 1u) << c.what;
        EXPECT_EQ(asset.front().creationDate, captured) << c.what;
        // The import reads resources back into temporary files with this prefix, and they must be
        // gone when it returns.
        EXPECT_FALSE(item.entries().join(' ').contains(".photos-check-")) << c.what;
    }
}

TEST(PhotoImport, TwoVideosAreRefusedBeforeAnythingIsCreated) {
    TestPhotoLibrary library;
    const Media m(library);
    Restored item(library, "clips");
    item.put("A.MOV", m.mov).put("B.MOV", m.mov);
    EXPECT_EQ(item.failure(),
              "Photos doesn't support this combination of resources. The verified folder is at " +
                  item.path() + '.');
    EXPECT_EQ(assetCount(library), 0u);
    // No marker was written either, so nothing in the folder claims that an asset exists.
    EXPECT_EQ(item.entries(), (QStringList{"A.MOV", "B.MOV"}));
}

TEST(PhotoImport, AFolderImportedBeforeIsOnlyVerifiedUntilItsAssetIsDeleted) {
    TestPhotoLibrary library;
    const Media m(library);
    Restored item(library, "item");
    item.put("IMG_1.JPG", m.jpeg).put("IMG_1.CR2", m.raw);
    item.import();
    const QString first = item.marker();
    ASSERT_FALSE(first.isEmpty());

    // The marker names an asset that is still in the library, so this call adds neither an asset
    // nor stored files: the count stays at two, the JPEG and the RAW.
    item.import();
    EXPECT_EQ(assetCount(library), 1u);
    EXPECT_EQ(item.marker(), first);
    EXPECT_EQ(library.storedFileCount(), 2);

    // Answers the deletion prompt with yes in place of a person. The handler is set on the class,
    // not on this one library.
    LocalPhotoLibrary::setDeletionConfirmation([](int) { return true; });
    library.change([&](PhotoChangeRequest& request) { request.deleteAssets({first}); });
    // The marker now names an asset that is gone, so the item is imported anew and the marker
    // rewritten.
    item.import();
    EXPECT_EQ(assetCount(library), 1u);
    EXPECT_NE(item.marker(), first);
    EXPECT_EQ(item.resources(), (QStringList{"IMG_1.JPG:1", "IMG_1.CR2:4"}));
}

TEST(PhotoImport, FailuresSayWhyAndLeaveNoReadBackFiles) {
    TestPhotoLibrary library;
    const Media m(library);

    Restored sidecars(library, "sidecars");
    // Both files are sidecars, so nothing is left to import once they are set aside.
    sidecars.put("IMG_1.xmp", m.xmp).put("IMG_1.AAE", m.xmp);
    EXPECT_EQ(sidecars.failure(), "No importable media in this item.");
    EXPECT_EQ(assetCount(library), 0u);

    // Without a digest the copy cannot be proven, but the asset exists by then and is kept.
    Restored unverifiable(library, "unverifiable");
    unverifiable.put("IMG_2.JPG", m.jpeg).put("IMG_2.MOV", m.mov);
    unverifiable.files[1].stored.reset();
    EXPECT_EQ(unverifiable.failure(), "Photos import completed but its resources couldn't be verified.");
    EXPECT_EQ(assetCount(library), 1u);
    EXPECT_EQ(unverifiable.resources(), (QStringList{"IMG_2.JPG:1", "IMG_2.MOV:9"}));

    Restored mismatched(library, "mismatched");
    mismatched.put("IMG_3.JPG", m.jpeg);
    // Has the length of a real digest but matches nothing. The other checksum field stays correct,
    // which shows that the read-back is judged by `stored`.
    mismatched.files[0].stored = QString(64, 'f');
    EXPECT_EQ(mismatched.failure(), "Photos read-back mismatch for IMG_3.JPG.");
    // The asset was created before the comparison failed, so the marker stays beside the photo
    // while the read-back copy is removed.
    EXPECT_EQ(mismatched.entries(), (QStringList{".photos-import-id", "IMG_3.JPG"}));
    // One asset from the unverifiable item and one from this one; the sidecars added none.
    EXPECT_EQ(assetCount(library), 2u);

    // Kept for last because it applies to the shared library and would make the imports above fail
    // for this reason instead of their own.
    library.library().setAuthorizationStatus(PhotoAuthorization::denied);
    Restored refused(library, "refused");
    refused.put("IMG_4.JPG", m.jpeg);
    EXPECT_EQ(refused.failure(), "Photos access is required.");
}
