// The welcome screen on real parts: connected test drives, saved culls on disk, the message, and the
// folder chooser behind Return.
#include "ui/cull/WelcomeDropView.h"

#include "ModalAnswer.h"
#include "cull/CullSession.h"
#include "media/VolumeMonitor.h"
#include "support/EventLoop.h"
#include "support/TestDrives.h"
#include "ui/common/ElidedLabel.h"

#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// One shown welcome screen together with the session and the volume monitor it works from. Tests
// drive it through the real widgets and then read the session to see what a click or a key did.
// Whatever the screen should find on disk has to be saved before one of these is made.
struct Welcome {
    Welcome() : volumes([](const VolumeInfo&) {}) {
        session = std::make_unique<CullSession>();
        view = std::make_unique<WelcomeDropView>(*session, volumes);
        view->resize(1000, 900);
        view->show();
        view->activateWindow();
        // EXPECT, since gtest's ASSERT macros can't be used in a constructor. If the window isn't
        // exposed, the failure is recorded and the test body still runs.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // Ends any cull a test has started before the view goes, so no work is left reporting to a
    // session that is being torn down. The view is dropped while the session and the monitor it
    // was given are still alive.
    ~Welcome() {
        session->cancel();
        EventLoop::waitUntil([&] { return !session->isBusy(); });
        view.reset();
    }
    // The texts of the shown widgets called `name`, once rows just made have come on screen.
    QStringList texts(const char* name) const {
        QCoreApplication::processEvents();
        QStringList out;
        for (QWidget* w : view->findChildren<QWidget*>(name)) {
            // isVisibleTo counts hidden parents up to the view but not the window itself, so rows
            // in a hidden section are left out.
            if (!w->isVisibleTo(view.get())) continue;
            if (auto* label = qobject_cast<QLabel*>(w)) out << label->text();
            // text() is the whole text, also when the row shows it cut; shownText() is what can be
            // read on screen.
            if (auto* elided = qobject_cast<ElidedLabel*>(w)) out << elided->text();
        }
        return out;
    }

    // Members are destroyed in reverse order, so the view must stay last: it is built on the two
    // above it.
    VolumeMonitor volumes;
    std::unique_ptr<CullSession> session;
    std::unique_ptr<WelcomeDropView> view;
};

// Builds a saved cull in memory; nothing is written until a test passes it to SessionStore::save.
// The first `flagged` items are picks, so 1234 items with 56 flagged marks items 0 to 55, and the
// row reads "1,234 items · 56 reviewed".
SessionStore::Saved savedCull(const QString& title, std::vector<QUrl> roots,
                              std::optional<PhotosSource::Scope> scope, int items, int flagged,
                              QDateTime at) {
    SessionStore::Saved saved;
    saved.roots = std::move(roots);
    saved.photosScope = scope;
    // A Photos scope decides the key when there is one, otherwise the folders do. The key is taken
    // from saved.roots because the parameter has been moved from by now.
    saved.key = scope ? SessionStore::key(*scope) : SessionStore::key(saved.roots);
    saved.title = title;
    saved.savedAt = at;
    for (int i = 0; i < items; ++i) {
        // The files don't exist. The welcome screen only needs the counts, the title and the time.
        MediaItem item(QUrl::fromLocalFile(QStringLiteral("/gone/%1.jpg").arg(i)), {}, MediaKind::photo, 1000,
                       0, at, at, std::nullopt);
        if (i < flagged) item.flag = CullFlag::pick;
        saved.items.push_back(item);
    }
    return saved;
}

// Empties the store, which lives on disk and so carries over from one test to the next. Tests that
// count rows call this before they make a Welcome, as the view reads the list on its own once it
// exists.
void clearSavedCulls() {
    for (const SessionStore::Summary& summary : SessionStore::recent(100))
        SessionStore::remove(summary.key);
}

} // namespace

TEST(WelcomeDropView, WithNothingToOfferOnlyTheStartingPoints) {
    clearSavedCulls();
    Welcome welcome;
    // A drive of the machine's own would rightly show the drives section, so the check for its
    // absence can't be made there.
    if (!welcome.volumes.external().empty()) GTEST_SKIP() << "this machine has external volumes mounted";
    EXPECT_FALSE(welcome.view->drivesSection()->isVisibleTo(welcome.view.get()));
    EXPECT_FALSE(welcome.view->savedSection()->isVisibleTo(welcome.view.get()));
    EXPECT_FALSE(welcome.view->message()->isVisibleTo(welcome.view.get()));
    EXPECT_TRUE(welcome.view->chooseButton()->isVisible());
    EXPECT_TRUE(welcome.view->photosButton()->isVisible());
    // Words of this desktop in the texts the screen takes from elsewhere.
    EXPECT_EQ(
        welcome.texts("keysHint"),
        QStringList{"Keys: P keep · X reject · U clear · 1–5 stars · B keep best of group · C compare · "
                    "Ctrl-click to select several · Space full view · Ctrl+Z undo"});
    // The heading is looked for by its words among all labels; one match is enough.
    bool heading = false;
    for (QLabel* label : welcome.view->findChildren<QLabel*>())
        heading |= label->text().contains("— all on this computer. Nothing is deleted until you say so.");
    EXPECT_TRUE(heading);

    // The message follows the session at once: setting one shows it, and setting nullopt hides it
    // again, with no event loop run in between.
    welcome.session->setLastMessage(QStringLiteral("No photos or videos found there."));
    EXPECT_TRUE(welcome.view->message()->isVisibleTo(welcome.view.get()));
    EXPECT_EQ(welcome.view->message()->text(), "No photos or videos found there.");
    welcome.session->setLastMessage(std::nullopt);
    EXPECT_FALSE(welcome.view->message()->isVisibleTo(welcome.view.get()));
}

// Used space is total less free, written in decimal units: 8,000,000,000 − 2,750,000,000 =
// 5,250,000,000 bytes, which is "5.25 GB used". A drive that is all free gives "0 bytes used", not
// an empty text. No window is needed for this.
TEST(WelcomeDropView, UsedSpaceOfADrive) {
    const struct {
        qint64 total, free;
        QString text;
    } rows[] = {{64'000'000'000, 16'000'000'000, "48 GB used"},
                {2'000'000'000'000, 1'500'000'000'000, "500 GB used"},
                {32'000'000, 32'000'000, "0 bytes used"},
                {8'000'000'000, 2'750'000'000, "5.25 GB used"}};
    for (const auto& row : rows) {
        VolumeInfo volume;
        volume.totalBytes = row.total;
        volume.freeBytes = row.free;
        EXPECT_EQ(WelcomeDropView::usedText(volume), row.text);
    }
}

TEST(WelcomeDropView, DrivesComeAndGoAndCullTheirWholeMountPoint) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::ExfatCard, TestDrives::Kind::Ext4);
    Welcome welcome;
    // Drives the machine already has are counted first, and the later checks are made against this
    // number, so the test also works where other volumes are mounted.
    const qsizetype before = qsizetype(welcome.view->driveButtons().size());
    TestDrive card = TestDrives::exfatCard("CARD", 64);
    TestDrive disk = TestDrives::ext4("Backup", 64);
    // Mounts are noticed some time after they happen, so the buttons are waited for. ASSERT,
    // because everything below depends on both being there.
    ASSERT_TRUE(
        EventLoop::waitUntil([&] { return qsizetype(welcome.view->driveButtons().size()) == before + 2; }));
    EXPECT_TRUE(welcome.view->drivesSection()->isVisibleTo(welcome.view.get()));
    const QStringList names = welcome.texts("driveName");
    EXPECT_EQ(names.size(), before + 2) << names.join(", ").toStdString();
    EXPECT_TRUE(names.contains("Cull “CARD”")) << names.join(", ").toStdString();
    EXPECT_TRUE(names.contains("Cull “Backup”")) << names.join(", ").toStdString();

    // Each button is the volume's, in the monitor's order, with its symbol and used space.
    const std::vector<VolumeInfo> external = welcome.volumes.external();
    // Equal sizes are required before the loop, which uses one index for both lists.
    ASSERT_EQ(external.size(), welcome.view->driveButtons().size());
    for (size_t i = 0; i < external.size(); ++i) {
        QPushButton* button = welcome.view->driveButtons()[i];
        EXPECT_EQ(button->property("symbol").toString(), external[i].symbol());
        EXPECT_EQ(button->findChild<QLabel*>("driveUsed")->text(), WelcomeDropView::usedText(external[i]));
    }
    // The card's place depends on what else is mounted, so it is found by its mount point.
    const auto at = std::find_if(external.begin(), external.end(),
                                 [&](const VolumeInfo& v) { return v.url == card.url(); });
    // Must stop here if the card is missing: `at` is read next and then turned into a button
    // index.
    ASSERT_NE(at, external.end());
    EXPECT_EQ(at->symbol(), "sdcard"); // counted removable

    // The loop above has shown that buttons and volumes share one order, so the card's index among
    // the volumes is also its button's.
    QTest::mouseClick(welcome.view->driveButtons()[size_t(at - external.begin())], Qt::LeftButton);
    EXPECT_EQ(welcome.session->roots(), std::vector<QUrl>{card.url()});
    welcome.session->cancel();
    // The cull just started reads from the card, and files still open on a mount can keep it from
    // being unmounted, so it has to come to rest first.
    EventLoop::waitUntil([&] { return !welcome.session->isBusy(); });

    card.unmount();
    disk.unmount();
    ASSERT_TRUE(
        EventLoop::waitUntil([&] { return qsizetype(welcome.view->driveButtons().size()) == before; }));
    // Without drives of the machine's own the section disappears along with the last button;
    // otherwise it stays.
    EXPECT_EQ(welcome.view->drivesSection()->isVisibleTo(welcome.view.get()), before > 0);
}

TEST(WelcomeDropView, SavedCullsResumeWithTheirIconsAndAreForgotten) {
    clearSavedCulls();
    // Taken once, so both saved times are measured from the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    const std::vector<QUrl> roots{QUrl::fromLocalFile("/nowhere/Iceland"),
                                  QUrl::fromLocalFile("/nowhere/Faroe")};
    PhotosSource::Scope scope;
    // Both culls are saved before the view is made, so its first read finds them. One day back
    // reads "yesterday", and 3 × 3600 seconds back reads "3 hours ago".
    SessionStore::save(savedCull("2 folders", roots, std::nullopt, 1234, 56, now.addDays(-1)), {});
    SessionStore::save(
        savedCull(QStringLiteral("All Photos, and a title far too long to fit on one row of this list"), {},
                  scope, 3, 0, now.addSecs(-3 * 3600)),
        {});
    Welcome welcome;
    // The list is read in the background and shown when it is announced.
    ASSERT_TRUE(EventLoop::waitUntil([&] { return welcome.view->resumeButtons().size() == 2u; }));
    EXPECT_TRUE(welcome.view->savedSection()->isVisibleTo(welcome.view.get()));
    // Newest first.
    QPushButton* photos = welcome.view->resumeButtons()[0];
    // Saved a day ago against three hours ago, so the folders come second although they were
    // written to the store first.
    QPushButton* folders = welcome.view->resumeButtons()[1];
    EXPECT_EQ(photos->property("symbol").toString(), "photo.on.rectangle.angled");
    EXPECT_EQ(folders->property("symbol").toString(), "folder");
    // The comma in "1,234" comes from the default locale that UiEnvironment sets. Reviewed counts
    // the flagged items: 0 of 3, and 56 of 1234.
    EXPECT_EQ(welcome.texts("savedDetail"),
              (QStringList{"3 items · 0 reviewed · 3 hours ago", "1,234 items · 56 reviewed · yesterday"}));
    // A long title is cut to its row; the row keeps its width.
    auto* longTitle = photos->findChild<ElidedLabel*>("savedTitle");
    EXPECT_TRUE(longTitle->shownText().endsWith(u'…'));
    EXPECT_EQ(photos->width(), folders->width());
    EXPECT_EQ(welcome.view->forgetButtons()[0]->toolTip(), "Forget this cull (files aren't touched)");

    QTest::mouseClick(folders, Qt::LeftButton);
    // Resuming a folder cull brings back its roots in their saved order and leaves no Photos
    // scope; the Photos cull below does the reverse.
    EXPECT_EQ(welcome.session->roots(), roots);
    EXPECT_FALSE(welcome.session->photosScope().has_value());
    welcome.session->cancel();
    EventLoop::waitUntil([&] { return !welcome.session->isBusy(); });

    // The button is asked for again rather than taken from `photos`, since a list rebuilt after
    // the first resume would have new buttons.
    QTest::mouseClick(welcome.view->resumeButtons()[0], Qt::LeftButton);
    EXPECT_EQ(welcome.session->photosScope(), scope);
    EXPECT_TRUE(welcome.session->roots().empty());
    welcome.session->cancel();
    EventLoop::waitUntil([&] { return !welcome.session->isBusy(); });

    // Forget both; the section goes with the last.
    welcome.session->close();
    // Checked before indexing: both rows must still be there after two resumes.
    ASSERT_EQ(welcome.view->forgetButtons().size(), 2u);
    // Forgetting the first row moves the other up to index 0, so the second click uses the same
    // index. The sizes are read straight after each click, so the row has to go within the click
    // itself.
    QTest::mouseClick(welcome.view->forgetButtons()[0], Qt::LeftButton);
    ASSERT_EQ(welcome.view->resumeButtons().size(), 1u);
    EXPECT_TRUE(welcome.view->savedSection()->isVisibleTo(welcome.view.get()));
    QTest::mouseClick(welcome.view->forgetButtons()[0], Qt::LeftButton);
    EXPECT_TRUE(welcome.view->resumeButtons().empty());
    EXPECT_FALSE(welcome.view->savedSection()->isVisibleTo(welcome.view.get()));
    // The culls are gone from the store as well, not just from the screen.
    EXPECT_TRUE(SessionStore::recent(8).empty());
}

// The rows say when each cull was saved, so they stand in that order, newest first, even when the
// files' own times (which pick the eight shown) say otherwise, as after copying the folder back.
TEST(WelcomeDropView, SavedCullsStandInTheOrderTheyWereSaved) {
    clearSavedCulls();
    const QDateTime now = QDateTime::currentDateTime();
    // The times given here are the saved ones, an hour and three days back, and the row texts are
    // made from them. The file times set further down are separate.
    const SessionStore::Saved recent =
        savedCull("Recent", {QUrl::fromLocalFile("/nowhere/Recent")}, std::nullopt, 2, 0, now.addSecs(-3600));
    const SessionStore::Saved older =
        savedCull("Older", {QUrl::fromLocalFile("/nowhere/Older")}, std::nullopt, 3, 0, now.addDays(-3));
    SessionStore::save(recent, {});
    SessionStore::save(older, {});
    // The older cull's file is the newer one.
    const auto touch = [](const QString& key, const QDateTime& when) {
        // A saved cull is one file named after its key. It is opened ReadWrite because setFileTime
        // needs an open file and this mode keeps the contents. A failed ASSERT in here leaves only
        // the lambda, not the test.
        QFile file(SessionStore::directory() + u'/' + key + QStringLiteral(".json"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    };
    // File times now contradict the saved ones: "Recent" looks ten days old and "Older" one minute
    // old. Sorting by file time would put "Older" first.
    touch(recent.key, now.addDays(-10));
    touch(older.key, now.addSecs(-60));

    Welcome welcome;
    ASSERT_TRUE(EventLoop::waitUntil([&] { return welcome.view->resumeButtons().size() == 2u; }));
    EXPECT_EQ(welcome.texts("savedTitle"), (QStringList{"Recent", "Older"}));
    EXPECT_EQ(welcome.texts("savedDetail"),
              (QStringList{"2 items · 0 reviewed · 1 hour ago", "3 items · 0 reviewed · 3 days ago"}));
    // Leaves the store empty for whichever test runs next.
    clearSavedCulls();
}

TEST(WelcomeDropView, ReturnOpensTheFolderChooser) {
    Welcome welcome;
    QString title;
    // The answer has to be arranged before the key is pressed, as the chooser is modal and
    // keyClick doesn't return until it has closed. The title is captured by reference for the
    // check after that.
    ModalAnswer::next([&](QWidget* modal) {
        title = modal->windowTitle();
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    });
    QTest::keyClick(welcome.view.get(), Qt::Key_Return);
    EXPECT_EQ(title, "Choose folders, an SD card or a Photos export to cull");
    // Cancelled: nothing opens.
    EXPECT_EQ(welcome.session->phase(), CullSession::Phase::idle);
    EXPECT_TRUE(welcome.session->roots().empty());
}
