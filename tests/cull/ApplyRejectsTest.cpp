// Applying a cull's rejects on real folders: into a folder or the freedesktop Trash (under the
// test's own data folder), library rejects into a real local library's Recently Deleted, files
// shared with kept items left in place, and a cull closed or replaced while the files move.
#include "cull/SessionRun.h"

#include "media/ByteFormat.h"
#include "media/PhotosSource.h"
#include "support/GeneratedMedia.h"
#include "support/PhotoLibraryFixture.h"
#include "support/QtPrint.h"
#include "support/ReadFile.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace SessionRun;
using Phase = CullSession::Phase;

namespace {

QString jpeg(const TempFolder& folder, const QString& name, int seed) {
    return GeneratedMedia::writeJpeg(folder.file(name), QSize(160, 120), seed);
}

QString freed(const std::vector<MediaItem>& items) {
    qint64 bytes = 0;
    for (const MediaItem& item : items)
        bytes += item.totalBytes();
    return ByteFormat::string(bytes);
}

QStringList trashed() {
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                          QStringLiteral("/Trash/files");
    return QDir(trash).entryList(QDir::Files);
}

// A shoot of five pictures: REJ_1 (a reject with stars and no sidecar), REJ_2 (a reject with its
// sidecar), REJ_3 (a reject whose sidecar is a hard link of KEEP_5's), KEEP_4 (a pick with a
// sidecar) and KEEP_5 (unflagged, no stars).
class ApplyRejectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 1; i <= 5; ++i)
            jpeg(shoot, QStringLiteral("%1_%2.JPG").arg(i <= 3 ? "REJ" : "KEEP").arg(i), i);
        const QByteArray sidecar = CullActions::fresh(0, {}).toUtf8();
        shoot.write("REJ_2.xmp", sidecar);
        shoot.write("KEEP_4.xmp", sidecar);
        shoot.write("KEEP_5.xmp", sidecar);
        ASSERT_EQ(::link(QFile::encodeName(shoot.file("KEEP_5.xmp")).constData(),
                         QFile::encodeName(shoot.file("REJ_3.xmp")).constData()),
                  0);
        ASSERT_TRUE(openToReady(session, shoot.path()));
        ASSERT_EQ(session.items().size(), 5u);
        setFlag(session, "REJ_1.JPG", CullFlag::reject, 2);
        setFlag(session, "REJ_2.JPG", CullFlag::reject);
        setFlag(session, "REJ_3.JPG", CullFlag::reject);
        setFlag(session, "KEEP_4.JPG", CullFlag::pick, 4);
    }
    void TearDown() override { drain(); }

    QString source(const QString& name) const { return shoot.file(name); }

    TempFolder shoot, destination;
    CullSession session;
};

} // namespace

TEST_F(ApplyRejectsTest, RejectsLeaveTheCullUnlessOneOfTheirFilesStayed) {
    const std::vector<MediaItem> applied{named(session, "REJ_1.JPG"), named(session, "REJ_2.JPG")};
    session.setSelection(applied[0].id);
    std::vector<QString> statusTexts;
    QObject::connect(&session, &CullSession::statusTextChanged,
                     [&] { statusTexts.push_back(session.statusText()); });

    const QString folder = destination.path() + QStringLiteral("/Rejects");
    QFuture<void> done =
        session.applyRejects(CullActions::ToFolder{Url::fromPath(folder)}, CullSession::WriteSidecars::Yes);
    EXPECT_EQ(session.phase(), Phase::applying);
    ASSERT_TRUE(finish(done));
    drain();

    // REJ_3's JPEG moved, but its sidecar is KEEP_5's too: it stays with its reject flag, uncounted.
    EXPECT_EQ(session.lastMessage(),
              "Moved 2 rejects to Rejects. Freed " + freed(applied) + ". 1 couldn't be moved.");
    EXPECT_EQ(session.phase(), Phase::ready);
    EXPECT_EQ(session.statusText(), QString());
    EXPECT_EQ(statusTexts, (std::vector<QString>{"Moving 3 rejects…", ""}));
    EXPECT_EQ(session.progressTotal(), 3);
    EXPECT_EQ(session.progressDone(), 3);
    ASSERT_EQ(session.items().size(), 3u);
    EXPECT_EQ(named(session, "REJ_3.JPG").flag, CullFlag::reject);
    EXPECT_EQ(session.count(CullFilter::rejects), 1);
    for (const char* moved : {"REJ_1.JPG", "REJ_2.JPG", "REJ_2.xmp", "REJ_3.JPG"})
        EXPECT_TRUE(QFile::exists(folder + "/" + moved)) << moved;
    EXPECT_TRUE(QFile::exists(source("REJ_3.xmp")));
    // The selected item left, so the selection moved to the first visible one.
    ASSERT_FALSE(session.visible().empty());
    EXPECT_EQ(session.selection(), session.visible().front());

    // Sidecars went only to items that stay: none was left behind for the starred reject.
    EXPECT_FALSE(QFile::exists(source("REJ_1.xmp")));
    EXPECT_FALSE(QFile::exists(folder + "/REJ_1.xmp"));
    EXPECT_TRUE(readFile(source("KEEP_4.xmp")).contains("xmp:Label=\"Green\""));
    EXPECT_EQ(readFile(source("KEEP_5.xmp")), CullActions::fresh(0, {}).toUtf8()) << "no decision to write";

    // Saved at once with what stayed.
    const auto saved = SessionStore::load(*session.sessionKey());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->saved.items.size(), 3u);

    // A second apply retries the reject that stayed; its selection stays where it is.
    const QUuid kept = named(session, "KEEP_4.JPG").id;
    session.setSelection(kept);
    ::unlink(QFile::encodeName(source("KEEP_5.xmp")).constData());
    ASSERT_TRUE(finish(session.applyRejects(CullActions::ToTrash{}, CullSession::WriteSidecars::No)));
    EXPECT_EQ(session.items().size(), 2u);
    EXPECT_EQ(session.selection(), kept);
    EXPECT_TRUE(trashed().contains("REJ_3.xmp"));
}

TEST_F(ApplyRejectsTest, LibraryRejectsGoToRecentlyDeletedInOneChange) {
    TestPhotoLibrary library;
    const QString picture = jpeg(shoot, "library/asset.jpg", 9);
    std::vector<MediaItem> fromLibrary;
    for (int i = 0; i < 2; ++i) {
        const QString id = library.import(TestPhotoLibrary::asset({{PhotoResourceType::photo, picture, {}}}));
        MediaItem item = PhotosSource::item(*PhotosSource::asset(id));
        item.flag = CullFlag::reject;
        fromLibrary.push_back(item);
    }
    setFlag(session, "REJ_2.JPG", CullFlag::none);
    setFlag(session, "REJ_3.JPG", CullFlag::none);
    edit(session, [](MediaItem&) {}, {fromLibrary[0]});
    const MediaItem fileReject = named(session, "REJ_1.JPG");

    ASSERT_TRUE(finish(session.applyRejects(CullActions::ToTrash{}, CullSession::WriteSidecars::No)));
    EXPECT_EQ(session.lastMessage(), "Moved 1 reject to the Trash. 1 moved to Photos' Recently Deleted (kept "
                                     "there 30 days). Freed " +
                                         freed({fileReject, fromLibrary[0]}) + ".");
    EXPECT_TRUE(trashed().contains("REJ_1.JPG"));
    EXPECT_FALSE(QFile::exists(source("REJ_1.JPG")));
    const auto deleted = library.library().recentlyDeleted();
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].localIdentifier, *fromLibrary[0].photosID);
    EXPECT_EQ(session.items().size(), 4u);

    // The user declines: the library reject stays flagged in the cull, the file part stands.
    LocalPhotoLibrary::setDeletionConfirmation([](int) { return false; });
    setFlag(session, "REJ_2.JPG", CullFlag::reject);
    edit(session, [](MediaItem&) {}, {fromLibrary[1]});
    const MediaItem secondFile = named(session, "REJ_2.JPG");
    ASSERT_TRUE(finish(session.applyRejects(CullActions::ToTrash{}, CullSession::WriteSidecars::No)));
    EXPECT_EQ(session.lastMessage(),
              "Moved 1 reject to the Trash. Photos didn't delete 1 item: Photos didn't "
              "delete them. Freed " +
                  freed({secondFile}) + ".");
    EXPECT_FALSE(QFile::exists(source("REJ_2.JPG")));
    ASSERT_TRUE(session.item(fromLibrary[1].id).has_value());
    EXPECT_EQ(session.item(fromLibrary[1].id)->flag, CullFlag::reject);
    EXPECT_EQ(library.library().recentlyDeleted().size(), 1u);
}

TEST_F(ApplyRejectsTest, WithoutRejectsOnlySidecarsAreWritten) {
    edit(session, [](MediaItem& item) {
        if (item.flag == CullFlag::reject) item.flag = CullFlag::none;
    });
    const QFuture<void> nothing =
        session.applyRejects(CullActions::ToTrash{}, CullSession::WriteSidecars::No);
    EXPECT_TRUE(nothing.isFinished());
    EXPECT_EQ(session.phase(), Phase::ready);
    EXPECT_EQ(session.lastMessage(), std::nullopt);

    ASSERT_TRUE(finish(session.applyRejects(CullActions::ToTrash{}, CullSession::WriteSidecars::Yes)));
    // Pieces of the message begin with a blank, so this one does too.
    EXPECT_EQ(session.lastMessage(), " Freed " + ByteFormat::string(0) + ".");
    EXPECT_EQ(session.items().size(), 5u);
    EXPECT_TRUE(readFile(source("KEEP_4.xmp")).contains("xmp:Rating=\"4\""));
    EXPECT_TRUE(readFile(source("REJ_1.xmp")).contains("xmp:Rating=\"2\"")) << "no longer a reject";
}

// The files move whatever happens to the cull meanwhile; a cull closed or opened since is left alone
// and only the message tells what was done.
TEST_F(ApplyRejectsTest, ACullLeftDuringTheApplyIsNotTouched) {
    const std::vector<MediaItem> applied{named(session, "REJ_1.JPG"), named(session, "REJ_2.JPG")};
    const QString expected =
        "Moved 2 rejects to the Trash. Freed " + freed(applied) + ". 1 couldn't be moved.";

    QFuture<void> done = session.applyRejects(CullActions::ToTrash{}, CullSession::WriteSidecars::No);
    session.close();
    ASSERT_TRUE(finish(done));
    drain();
    EXPECT_EQ(session.phase(), Phase::idle);
    EXPECT_TRUE(session.items().empty());
    EXPECT_EQ(session.lastMessage(), expected);
    EXPECT_FALSE(QFile::exists(source("REJ_1.JPG")));
    // The save made when closing holds every item; nothing saved the applied state over it.
    const auto saved = SessionStore::load(SessionStore::key({Url::fromPath(shoot.path())}));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->saved.items.size(), 5u);

    // Another cull opened right after an apply starts keeps its own items.
    ASSERT_TRUE(openToReady(session, shoot.path()));
    setFlag(session, "REJ_3.JPG", CullFlag::reject);
    TempFolder other;
    jpeg(other, "OTHER_1.JPG", 11);
    jpeg(other, "OTHER_2.JPG", 12);
    done = session.applyRejects(CullActions::ToTrash{}, CullSession::WriteSidecars::No);
    session.open({Url::fromPath(other.path())});
    ASSERT_TRUE(finish(done));
    ASSERT_TRUE(waitUntil([&] { return session.phase() == Phase::ready; }));
    drain();
    EXPECT_EQ(session.roots(), std::vector<QUrl>{Url::fromPath(other.path())});
    ASSERT_EQ(session.items().size(), 2u);
    for (const MediaItem& item : session.items())
        EXPECT_TRUE(nameOf(item).startsWith("OTHER_")) << nameOf(item);
}

// Which rejects stayed is told by the files themselves, not read back from the lines the user
// sees: a reject named with a colon that could not be moved stays in the cull and frees nothing.
TEST(ApplyRejectsNames, ARejectWithAColonInItsNameThatStayedIsKept) {
    TempFolder shoot;
    const QString colon = jpeg(shoot, QStringLiteral("a:b.JPG"), 1);
    CullSession session;
    ASSERT_TRUE(openToReady(session, shoot.path()));
    setFlag(session, "a:b.JPG", CullFlag::reject);
    {
        // Another picture saved over it after the scan: it is no longer what was rejected.
        QFile file(colon);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("more");
    }
    ASSERT_TRUE(finish(session.applyRejects(CullActions::ToTrash{}, CullSession::WriteSidecars::No)));
    drain();
    ASSERT_EQ(session.items().size(), 1u);
    EXPECT_EQ(named(session, "a:b.JPG").flag, CullFlag::reject);
    EXPECT_EQ(session.lastMessage(),
              "Moved 0 rejects to the Trash. Freed " + freed({}) + ". 1 couldn't be moved.");
    EXPECT_TRUE(QFile::exists(colon));
}

// Cancel does not stop files already moving: the cull stays busy until the apply has ended, so no
// other operation can start on the same files, and then the apply ends as it would have.
TEST_F(ApplyRejectsTest, CancelKeepsTheCullBusyUntilTheApplyEnds) {
    const std::vector<MediaItem> applied{named(session, "REJ_1.JPG"), named(session, "REJ_2.JPG")};
    std::vector<Phase> phases;
    QObject::connect(&session, &CullSession::phaseChanged, [&] { phases.push_back(session.phase()); });

    QFuture<void> done = session.applyRejects(CullActions::ToTrash{}, CullSession::WriteSidecars::No);
    session.cancel();
    // Whatever the pool has done by now, the end of the apply runs on this thread, which has not
    // returned to its event loop yet.
    EXPECT_EQ(session.phase(), Phase::applying);
    ASSERT_TRUE(finish(done));
    drain();

    EXPECT_EQ(phases, (std::vector<Phase>{Phase::applying, Phase::ready})) << "ready before the apply ended";
    EXPECT_EQ(session.lastMessage(),
              "Moved 2 rejects to the Trash. Freed " + freed(applied) + ". 1 couldn't be moved.");
    EXPECT_FALSE(QFile::exists(source("REJ_1.JPG")));
    EXPECT_EQ(session.items().size(), 3u);
}

// One busy operation at a time: a second apply or a download asked for while an apply moves the
// files is refused and changes nothing, so the rejects move once and one message tells of it.
TEST_F(ApplyRejectsTest, ASecondOperationDuringAnApplyIsRefused) {
    edit(session, [](MediaItem& item) {
        if (nameOf(item) == "KEEP_5.JPG") item.issues.insert(MediaIssues::cloudOnly);
    });
    const std::vector<MediaItem> applied{named(session, "REJ_1.JPG"), named(session, "REJ_2.JPG")};
    std::vector<Phase> phases;
    std::vector<QString> messages;
    QObject::connect(&session, &CullSession::phaseChanged, [&] { phases.push_back(session.phase()); });
    QObject::connect(&session, &CullSession::lastMessageChanged,
                     [&] { messages.push_back(session.lastMessage().value_or(QString())); });

    QFuture<void> done = session.applyRejects(CullActions::ToTrash{}, CullSession::WriteSidecars::No);
    EXPECT_TRUE(session.applyRejects(CullActions::ToTrash{}, CullSession::WriteSidecars::No).isFinished());
    EXPECT_TRUE(session.downloadCloudOnly().isFinished());
    EXPECT_EQ(session.statusText(), "Moving 3 rejects…");
    ASSERT_TRUE(finish(done));
    drain();

    EXPECT_EQ(phases, (std::vector<Phase>{Phase::applying, Phase::ready}));
    EXPECT_EQ(messages, std::vector<QString>{"Moved 2 rejects to the Trash. Freed " + freed(applied) +
                                             ". 1 couldn't be moved."});
    EXPECT_EQ(session.items().size(), 3u);
}
