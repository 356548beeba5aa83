// Pictures of the bottom bar, the apply, space summary and Photos scope sheets and the photo
// library's dialogs in their states, for people to look at. Written only when
// BRINDLOW_SCREENSHOTS names a folder (scripts/ui-screenshots sets it); skipped otherwise.
#include "PhotoLibraryDialogsTestSupport.h"
#include "cull/CullPools.h"
#include "cull/ReviewSession.h"
#include "support/GeneratedMedia.h"
#include "support/PhotoLibraryFixture.h"
#include "ui/common/PhotoLibraryDialogs.h"
#include "ui/cull/ApplySheet.h"
#include "ui/cull/BottomBar.h"
#include "ui/cull/PhotosScopeSheet.h"
#include "ui/cull/SpaceSummaryView.h"

#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QtConcurrent>

#include <gtest/gtest.h>

using namespace SheetDriving;
using EventLoop::waitUntil;

namespace {

// Poses the cull widgets in chosen states and writes a PNG of each through save(). Most states are
// set straight on a session built from shoot(), so no photo files are read and no apply or shrink
// runs to get them. The sheets share one parent window, and each is deleted before the next is
// presented. The tests don't judge how a picture looks: they fail only when a picture can't be
// written or an awaited dialog or value doesn't arrive.
class CullSheetScreenshots : public ::testing::Test {
protected:
    void SetUp() override {
        folder = qEnvironmentVariable("BRINDLOW_SCREENSHOTS");
        // GTEST_SKIP returns from SetUp at once and gtest then leaves out the test body, so save()
        // never runs with an empty folder, which would aim its files at the root directory.
        if (folder.isEmpty()) GTEST_SKIP() << "screenshots are written by scripts/ui-screenshots";
        QDir().mkpath(folder);
        settle();
        window.resize(1100, 760);
        window.show();
    }
    // Runs the event loop briefly first, so that pending layout and paint work is done before the
    // grab. The ASSERT leaves only this helper: after a failed write the test is marked failed but
    // goes on to its next picture.
    void save(QWidget* widget, const QString& name) {
        EventLoop::run(30);
        const QString path = folder + "/" + name + ".png";
        ASSERT_TRUE(widget->grab().save(path)) << path.toStdString();
    }

    // A shoot of 1,240 photos with a few of everything.
    static ReviewShoot shoot() {
        ReviewShoot shoot;
        // Numbers are padded to four digits, so 7 gives IMG_0007.JPG. The groups and flags below
        // look items up by name and must use the same padding.
        for (int i = 0; i < 1240; ++i)
            shoot.add(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')), {}, 4'200'000, 12'000);
        shoot.add("blurry.jpg", {MediaIssues::blurry}, 3'100'000);
        shoot.add("receipt.jpg", {MediaIssues::junk, MediaIssues::screenshot}, 800'000);
        shoot.add("clip.mov", {MediaIssues::accidentalClip}, 9'000'000);
        shoot.add("big.mov", {MediaIssues::largeVideo}, 1'400'000'000);
        shoot.add("dup.jpg", {}, 4'200'000);
        shoot.add("burst2.jpg", {}, 4'000'000);
        shoot.add("burst3.jpg", {}, 4'100'000);
        // Group members are named, not indexed, and were all added above. Photos 1 and 2 lie
        // outside the flagged ranges below, so grouped items carry no flag.
        shoot.group(GroupKind::exactDuplicate, {"IMG_0001.JPG", "dup.jpg"}, QStringLiteral("IMG_0001.JPG"));
        shoot.group(GroupKind::burst, {"IMG_0002.JPG", "burst2.jpg", "burst3.jpg"},
                    QStringLiteral("IMG_0002.JPG"));
        // Photos 10 to 59 become 50 picks.
        for (int i = 10; i < 60; ++i)
            shoot.item(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'))).flag = CullFlag::pick;
        // Photos 60 to 71 become 12 rejects. The texts typed into the BottomBar test rely on this:
        // 12 × (4'200'000 + 12'000) is 50'544'000, hence "12 rejects" and "50.5 MB", and the files
        // named there fall in this range. Change them together.
        for (int i = 60; i < 72; ++i)
            shoot.item(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'))).flag = CullFlag::reject;
        return shoot;
    }

    QString folder;
    QWidget window;
};

} // namespace

TEST_F(CullSheetScreenshots, BottomBar) {
    ReviewShoot fresh;
    // These names are not padded (IMG_0.JPG to IMG_39.JPG), which does no harm because nothing
    // looks them up.
    for (int i = 0; i < 40; ++i)
        fresh.add(QStringLiteral("IMG_%1.JPG").arg(i));
    ReviewSession idle(fresh);
    // The bar is declared after the session it shows, so it is destroyed first. The same holds for
    // the second pair below.
    BottomBar idleBar(*idle.session);
    idleBar.resize(1100, idleBar.sizeHint().height());
    idleBar.show();
    save(&idleBar, "bottombar-idle");

    ReviewSession review(shoot());
    BottomBar bar(*review.session);
    bar.resize(1100, bar.sizeHint().height());
    bar.show();
    review.mark({"IMG_0100.JPG", "IMG_0101.JPG", "IMG_0102.JPG"});
    save(&bar, "bottombar-marks");
    // Marks are cleared so that they don't carry over into the message picture; likewise the
    // shrink progress is reset before the applying state.
    review.session->setMarked({});
    review.session->setLastMessage(QStringLiteral(
        "Moved 12 rejects to the Trash. Freed 50.5 MB. 3 files could not be moved: IMG_0061.JPG: "
        "Permission denied; IMG_0062.JPG: Permission denied; IMG_0063.JPG: Read-only file system"));
    save(&bar, "bottombar-long-message");
    review.session->setShrinkProgress(ShrinkProgress{0, 3, 0.4});
    save(&bar, "bottombar-shrinking");
    review.session->setShrinkProgress(std::nullopt);
    // An apply in progress is posed by hand at 5 of 12. The phase is switched last, when the text
    // and both numbers are already in place.
    review.session->setStatusText(QStringLiteral("Moving 12 rejects…"));
    review.session->setProgressTotal(12);
    review.session->setProgressDone(5);
    review.session->setPhase(CullSession::Phase::applying);
    save(&bar, "bottombar-applying");
}

TEST_F(CullSheetScreenshots, ApplySheet) {
    ReviewSession review(shoot());
    ApplySheet* sheet = ApplySheet::present(*review.session, &window);
    save(sheet, "applysheet-trash");
    child<QRadioButton>(sheet, "toFolder")->click();
    save(sheet, "applysheet-folder-unchosen");
    // The answer is set up before the click, because the click is what opens the folder dialog.
    chooseInNextFolderDialog(QDir::tempPath());
    child<QPushButton>(sheet, "choose")->click();
    save(sheet, "applysheet-folder-chosen");
    delete sheet;

    ReviewShoot photos = shoot();
    // A photosID on every reject turns all 12 into library items, leaving no rejected files.
    // shoot() returns a new value each time, so this doesn't touch the other cases.
    for (MediaItem& item : photos.items) {
        if (item.flag == CullFlag::reject) item.photosID = QStringLiteral("ASSET-%1").arg(item.id.toString());
    }
    ReviewSession library(photos);
    sheet = ApplySheet::present(*library.session, &window);
    save(sheet, "applysheet-photos-only");
    delete sheet;

    ReviewShoot picksOnly = shoot();
    for (MediaItem& item : picksOnly.items)
        if (item.flag == CullFlag::reject) item.flag = CullFlag::none;
    ReviewSession noRejects(picksOnly);
    sheet = ApplySheet::present(*noRejects.session, &window);
    save(sheet, "applysheet-no-rejects");
    delete sheet;
}

TEST_F(CullSheetScreenshots, SpaceSummary) {
    ReviewSession review(shoot());
    SpaceSummaryView* sheet = SpaceSummaryView::present(*review.session, &window);
    save(sheet, "spacesummary-full");
    delete sheet;
    ReviewShoot tidy;
    // Two photos without issues, groups or flags leave the summary nothing to suggest.
    tidy.addAll({"a.jpg", "b.jpg"});
    ReviewSession clean(tidy);
    clean.session->setPhotosScope(PhotosSource::Scope{});
    sheet = SpaceSummaryView::present(*clean.session, &window);
    save(sheet, "spacesummary-tidy");
    delete sheet;
}

TEST_F(CullSheetScreenshots, PhotosScopeAndLibraryDialogs) {
    TestPhotoLibrary library;
    const QString picture = GeneratedMedia::writeJpeg(library.scratch("in") + "/p.jpg", QSize(96, 64), 3);
    for (int i = 0; i < 3; ++i)
        library.import(TestPhotoLibrary::asset({{PhotoResourceType::photo, picture, {}}},
                                               QDateTime::currentDateTimeUtc().addMonths(-20)));
    library.change([](PhotoChangeRequest& request) { request.createAlbum("Summer 2024"); });
    CullSession session;

    // The status has to be undecided before the sheet is presented, or no prompt would appear to
    // photograph.
    library.library().setAuthorizationStatus(PhotoAuthorization::notDetermined);
    PhotoLibraryDialogs::install();
    auto* sheet = PhotosScopeSheet::present(session, &window);
    auto* prompt = waitForDialog<PhotoLibraryDialogs::AuthorizationDialog>();
    ASSERT_NE(prompt, nullptr);
    // The prompt is still unanswered here, which is what keeps the sheet in its asking state.
    save(sheet, "photosscope-asking");
    save(prompt, "photolibrary-authorization");
    child<QPushButton>(prompt, "allow")->click();
    // count() is empty until the photos have been counted, so the form is grabbed only once it has
    // a number to show.
    ASSERT_TRUE(waitUntil([&] { return sheet->count().has_value(); }));
    save(sheet, "photosscope-form");
    delete sheet;

    library.library().setAuthorizationStatus(PhotoAuthorization::denied);
    sheet = PhotosScopeSheet::present(session, &window);
    ASSERT_TRUE(waitUntil([&] { return sheet->authorized().has_value(); }));
    save(sheet, "photosscope-refused");
    child<QPushButton>(sheet, "openPrivacySettings")->click();
    auto* access = waitForDialog<PhotoLibraryDialogs::AccessDialog>();
    ASSERT_NE(access, nullptr);
    save(access, "photolibrary-access");
    delete access;
    delete sheet;

    // confirmDeletion waits for an answer, so it is called from a worker thread. This thread stays
    // free to find the dialog, photograph it and answer it.
    QFuture<bool> confirmed = QtConcurrent::run([] { return PhotoLibraryDialogs::confirmDeletion(12); });
    auto* deletion = waitForDialog<PhotoLibraryDialogs::DeletionDialog>();
    ASSERT_NE(deletion, nullptr);
    save(deletion, "photolibrary-deletion");
    deletion->reject();
    // The rejected dialog lets the worker return. Waiting for it, and then for the pool, keeps
    // background work from outliving the session and library declared above.
    waitUntil([&] { return confirmed.isFinished(); });
    CullPools::user().waitForDone();
}
