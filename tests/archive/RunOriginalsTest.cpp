// The originals of a run that removes them: one replaced under the copy keeps its place, and a
// card pulled mid-run is neither counted as removed nor taken for files that are gone.
#include "RunFixture.h"

#include "support/TestDrives.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

namespace {

using Kind = TestDrives::Kind;

class RunOriginals : public RunTest {
protected:
    ArchiveOptions removingOptions(const QString& root) {
        ArchiveOptions options = flatInto(root);
        options.writeDriveIndex = false;
        options.skipAlreadyArchived = false;
        options.deleteOriginalsAfterVerify = true;
        return options;
    }
    // What the run would have moved to the Trash, item by item.
    std::vector<std::vector<QUrl>> handed;
    void catchRemovals() {
        archiver().removeHook = [this](const std::vector<QUrl>& files) { handed.push_back(files); };
    }
};

// A file swapped by rename once it was read, while its copy is read back, with its size and times
// set to the old one's (as `cp -p` or `rsync -t` leave them), holds bytes no copy has: it stays.
TEST_F(RunOriginals, AnOriginalReplacedDuringItsCopyStays) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Backup"), 32);
    const MediaItem item = sourceItem("A.JPG", 300'000, 1);
    const QString original = Url::path(item.url);
    const QString replacement = scratch_.write("source/.A.JPG.new", patternBytes(300'000, 2));
    bool replaced = false;
    archiver().verifyingItem = [&](const MediaItem&) {
        replaced = QProcess::execute("touch", {"-r", original, replacement}) == 0 &&
                   std::rename(QFile::encodeName(replacement).constData(),
                               QFile::encodeName(original).constData()) == 0;
    };
    catchRemovals();
    const ArchiveProgress done = run({item}, removingOptions(drive.path("Archive")));
    ASSERT_TRUE(replaced);
    ASSERT_EQ(QFileInfo(original).size(), 300'000);

    EXPECT_EQ(done.copied, 1) << done.errors.join('\n').toStdString();
    EXPECT_EQ(readFile(drive.path("Archive/A.JPG")), patternBytes(300'000, 1))
        << "the copy holds the old bytes";
    EXPECT_EQ(handed, std::vector<std::vector<QUrl>>{std::vector<QUrl>{}});
    EXPECT_EQ(done.trashed, 0);
    EXPECT_EQ(done.freedBytes, 0);
    EXPECT_EQ(done.errors, QStringList{"Couldn't move A.JPG to Trash: it changed after it was archived."});
}

// The card's FUSE daemon gone once three items are read: their originals are still on the card,
// so none counts as trashed nor is called changed, and the three after them fail. One line says
// the card cannot be reached, not one per file, and none says a file is gone.
TEST_F(RunOriginals, ACardPulledMidRunKeepsItsFilesAndSaysItCannotBeReached) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::ExfatCard, Kind::Tmpfs);
    TestDrive card = TestDrives::exfatCard(QStringLiteral("CARD"), 64);
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Backup"), 32);
    std::vector<MediaItem> items;
    for (int i = 1; i <= 6; ++i) {
        // Sizes apart, so that no item waits for the one before it to be recorded.
        const qint64 size = 100'000 + i * 1000;
        const QString path = card.path(QStringLiteral("DCIM/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(patternBytes(size, quint32(i)));
        file.close();
        items.emplace_back(url(path), std::vector<QUrl>{}, MediaKind::photo, size, 0, std::nullopt,
                           QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC), std::nullopt);
    }

    // The first item is read back only once the card is gone, so every removal comes after that.
    RunSignal pulled;
    archiver().itemWritten = [&](const MediaItem& item) {
        if (item.fileName() != "IMG_0003.JPG") return;
        card.killDaemon();
        // The kernel answers from its cache of the files' status for a moment; then every look
        // fails as it does for a card pulled out.
        const QByteArray first = QFile::encodeName(Url::path(items[0].url));
        QDeadlineTimer patience(10'000);
        struct stat status {};
        while (::lstat(first.constData(), &status) == 0 && !patience.hasExpired())
            QThread::msleep(50);
        EXPECT_EQ(errno, ENOTCONN);
        pulled.set();
    };
    archiver().verifyingItem = [&](const MediaItem& item) {
        if (item.fileName() == "IMG_0001.JPG") {
            EXPECT_TRUE(pulled.wait());
        }
    };
    catchRemovals();
    const ArchiveProgress done = run(items, removingOptions(drive.path("Archive")));

    EXPECT_EQ(done.copied, 3) << done.errors.join('\n').toStdString();
    EXPECT_EQ(done.failed, 3);
    EXPECT_EQ(done.trashed, 0);
    EXPECT_EQ(done.freedBytes, 0);
    EXPECT_EQ(done.errors, QStringList{"“CARD” can no longer be reached. Its files stay on it."})
        << done.errors.join('\n').toStdString();
}

} // namespace
