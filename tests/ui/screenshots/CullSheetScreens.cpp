// The cull's bottom bar, its apply, space summary and Photos scope sheets, and the photo library's
// dialogs, each in the states worth looking at.
#include "Screens.h"

#include "../PhotoLibraryDialogsTestSupport.h"
#include "cull/CullPools.h"
#include "cull/ReviewSession.h"
#include "support/GeneratedMedia.h"
#include "support/PhotoLibraryFixture.h"
#include "ui/common/PhotoLibraryDialogs.h"
#include "ui/cull/ApplySheet.h"
#include "ui/cull/BottomBar.h"
#include "ui/cull/PhotosScopeSheet.h"
#include "ui/cull/SpaceSummaryView.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QtConcurrent>

using namespace SheetDriving;

namespace {

// Holds what a shown widget reads (a session, a library) until the widget goes: as its child it is
// deleted after the widget's own destructor has run.
template <typename T> class Keeper : public QObject {
public:
    Keeper(QObject* owner, std::unique_ptr<T> kept) : QObject(owner), kept_(std::move(kept)) {}

private:
    std::unique_ptr<T> kept_;
};

// The result of `new` is not stored: the widget is the parent and deletes it.
template <typename T> void keep(QWidget* widget, std::unique_ptr<T> kept) {
    new Keeper<T>(widget, std::move(kept));
}

// A session on `shoot` that lives as long as the widget `make` builds on it.
template <typename Make> std::unique_ptr<QWidget> onSession(ReviewShoot shoot, Make make) {
    // On the heap so that the reference handed to `make` stays valid when ownership moves to the
    // keeper below.
    auto review = std::make_unique<ReviewSession>(std::move(shoot));
    // Takes ownership of what `make` returns, so `make` must build a widget without a parent.
    std::unique_ptr<QWidget> widget(make(*review));
    keep(widget.get(), std::move(review));
    return widget;
}

// A picture of `widget` as it is now, for states that pass while the library's thread waits on a
// dialog and so cannot be kept standing until the program takes its pictures.
std::unique_ptr<QWidget> still(QWidget* widget) {
    // Gives pending layout and paint events a moment to run, so the grab shows the finished state.
    EventLoop::run(30);
    auto label = std::make_unique<QLabel>();
    // The pixmap is a copy: the label shows it even after `widget` and all it reads have been
    // deleted.
    label->setPixmap(widget->grab());
    return label;
}

// Padded to four digits: 7 gives IMG_0007.JPG and 1239 gives IMG_1239.JPG. The same names serve to
// find items again in the shoot.
QString numbered(int i) {
    return QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
}

// A shoot of 1,247 items with a few of everything: 50 picks, 12 rejects, two groups.
ReviewShoot shoot() {
    ReviewShoot shoot;
    // These 1240 plain items and the seven special ones below make 1,247.
    for (int i = 0; i < 1240; ++i)
        shoot.add(numbered(i), {}, 4'200'000, 12'000);
    shoot.add("blurry.jpg", {MediaIssues::blurry}, 3'100'000);
    shoot.add("receipt.jpg", {MediaIssues::junk, MediaIssues::screenshot}, 800'000);
    shoot.add("clip.mov", {MediaIssues::accidentalClip}, 9'000'000);
    shoot.add("big.mov", {MediaIssues::largeVideo}, 1'400'000'000);
    shoot.add("dup.jpg", {}, 4'200'000);
    shoot.add("burst2.jpg", {}, 4'000'000);
    shoot.add("burst3.jpg", {}, 4'100'000);
    // The groups use numbers 1 and 2, clear of the flagged range 10 to 71, so no grouped item is
    // also a pick or a reject.
    shoot.group(GroupKind::exactDuplicate, {numbered(1), "dup.jpg"}, numbered(1));
    shoot.group(GroupKind::burst, {numbered(2), "burst2.jpg", "burst3.jpg"}, numbered(2));
    // Numbers 10 to 59 are the 50 picks and 60 to 71 the 12 rejects. At 4.2 MB each, the rejects
    // come to 50.4 MB.
    for (int i = 10; i < 60; ++i)
        shoot.item(numbered(i)).flag = CullFlag::pick;
    for (int i = 60; i < 72; ++i)
        shoot.item(numbered(i)).flag = CullFlag::reject;
    return shoot;
}

// `state` runs after the bar is built, so the pictures show how the bar follows changes in its
// session, not just what it reads at the start. Both are called before onSession returns, which
// makes capturing by reference sound.
std::unique_ptr<QWidget> bottomBar(ReviewShoot shoot, const std::function<void(ReviewSession&)>& state) {
    return onSession(std::move(shoot), [&](ReviewSession& review) {
        auto* bar = new BottomBar(*review.session);
        bar->setFixedWidth(1100);
        state(review);
        return bar;
    });
}

} // namespace

std::vector<Shot> bottomBarScreen(ShotContext&) {
    std::vector<Shot> shots;
    // Forty items with no flags, issues or groups, for the bar with nothing to do.
    ReviewShoot fresh;
    for (int i = 0; i < 40; ++i)
        fresh.add(numbered(i));
    shots.push_back({QStringLiteral("idle"), bottomBar(fresh, [](ReviewSession&) {}), {}});
    shots.push_back({QStringLiteral("marks"),
                     bottomBar(shoot(),
                               [](ReviewSession& review) {
                                   // Numbers beyond 71 carry no flag, so the marks stand apart
                                   // from the picks and rejects.
                                   review.mark({numbered(100), numbered(101), numbered(102)});
                               }),
                     {}});
    shots.push_back({QStringLiteral("long-message"),
                     bottomBar(shoot(),
                               [](ReviewSession& review) {
                                   // The text is set by hand and nothing is moved. Its file names
                                   // fall within the rejects of shoot().
                                   review.session->setLastMessage(
                                       QStringLiteral("Moved 12 rejects to the Trash. Freed 50.5 MB. 3 files "
                                                      "could not be moved: IMG_0061.JPG: "
                                                      "Permission denied; IMG_0062.JPG: Permission denied; "
                                                      "IMG_0063.JPG: Read-only file system"));
                               }),
                     {}});
    shots.push_back({QStringLiteral("shrinking"),
                     bottomBar(shoot(),
                               [](ReviewSession& review) {
                                   // Progress is set directly; no shrinking runs behind it.
                                   review.session->setShrinkProgress(ShrinkProgress{0, 3, 0.4});
                               }),
                     {}});
    shots.push_back({QStringLiteral("applying"),
                     bottomBar(shoot(),
                               [](ReviewSession& review) {
                                   // Text and counts are in place before the phase changes, so a
                                   // bar that redraws on the phase finds them: 5 of 12.
                                   review.session->setStatusText(QStringLiteral("Moving 12 rejects…"));
                                   review.session->setProgressTotal(12);
                                   review.session->setProgressDone(5);
                                   review.session->setPhase(CullSession::Phase::applying);
                               }),
                     {}});
    return shots;
}

std::vector<Shot> applySheetScreen(ShotContext& context) {
    std::vector<Shot> shots;
    // Presented without a parent, the sheet belongs to the widget pointer in onSession. `state`
    // may be left empty, hence the test before the call.
    const auto sheet = [](ReviewShoot shoot, const std::function<void(ApplySheet*)>& state = {}) {
        return onSession(std::move(shoot), [&](ReviewSession& review) {
            ApplySheet* sheet = ApplySheet::present(*review.session, nullptr);
            if (state) state(sheet);
            return sheet;
        });
    };
    shots.push_back({QStringLiteral("trash"), sheet(shoot()), {}});
    // Picks the folder option but no folder, to show the sheet while the destination is still
    // open.
    shots.push_back(
        {QStringLiteral("folder-unchosen"),
         sheet(shoot(), [](ApplySheet* sheet) { child<QRadioButton>(sheet, "toFolder")->click(); }),
         {}});
    const QString destination = context.scratch + QStringLiteral("/Iceland 2025 rejects");
    // The folder has to exist before it can be chosen in the dialog.
    QDir().mkpath(destination);
    shots.push_back({QStringLiteral("folder-chosen"),
                     sheet(shoot(),
                           [&](ApplySheet* sheet) {
                               child<QRadioButton>(sheet, "toFolder")->click();
                               // Arranged before the click that opens the dialog, so that the
                               // answer is ready when it appears.
                               chooseInNextFolderDialog(destination);
                               child<QPushButton>(sheet, "choose")->click();
                           }),
                     {}});

    // Giving all 12 rejects a Photos id, and no other item, leaves the sheet with no plain file to
    // reject.
    ReviewShoot photos = shoot();
    for (MediaItem& item : photos.items)
        if (item.flag == CullFlag::reject) item.photosID = QStringLiteral("ASSET-%1").arg(item.id.toString());
    shots.push_back({QStringLiteral("photos-only"), sheet(photos), {}});

    // Clears the 12 rejects and leaves the 50 picks, so the sheet opens with nothing to move.
    ReviewShoot picksOnly = shoot();
    for (MediaItem& item : picksOnly.items)
        if (item.flag == CullFlag::reject) item.flag = CullFlag::none;
    shots.push_back({QStringLiteral("no-rejects"), sheet(picksOnly), {}});
    return shots;
}

std::vector<Shot> spaceSummaryScreen(ShotContext&) {
    std::vector<Shot> shots;
    shots.push_back({QStringLiteral("full"),
                     onSession(shoot(),
                               [](ReviewSession& review) {
                                   // Set before the sheet is built, so that it finds them from the
                                   // start.
                                   review.session->setRoots(
                                       {QUrl::fromLocalFile(QStringLiteral("/media/card/Iceland 2025"))});
                                   return SpaceSummaryView::present(*review.session, nullptr);
                               }),
                     {}});
    // Two plain items without issues or groups; the session gets a Photos scope here in place of
    // folders.
    ReviewShoot tidy;
    tidy.addAll({"a.jpg", "b.jpg"});
    shots.push_back({QStringLiteral("tidy"),
                     onSession(tidy,
                               [](ReviewSession& review) {
                                   review.session->setPhotosScope(PhotosSource::Scope{});
                                   return SpaceSummaryView::present(*review.session, nullptr);
                               }),
                     {}});
    return shots;
}

std::vector<Shot> photosScopeScreen(ShotContext&) {
    std::vector<Shot> shots;
    // The library and the session below are locals and end with this function, so the sheets on
    // them cannot be handed out. Only still pictures leave.
    TestPhotoLibrary library;
    const QString picture = GeneratedMedia::writeJpeg(library.scratch("in") + "/p.jpg", QSize(96, 64), 3);
    for (int i = 0; i < 3; ++i)
        library.import(TestPhotoLibrary::asset({{PhotoResourceType::photo, picture, {}}},
                                               QDateTime::currentDateTimeUtc().addMonths(-20)));
    library.change([](PhotoChangeRequest& request) { request.createAlbum("Summer 2024"); });
    CullSession session;
    // Installed before any sheet is presented, since the first one brings up the library's prompt.
    PhotoLibraryDialogs::install();

    // Asking: the sheet waits while the library's own prompt is up; allowing it brings the form.
    library.library().setAuthorizationStatus(PhotoAuthorization::notDetermined);
    PhotosScopeSheet* sheet = PhotosScopeSheet::present(session, nullptr);
    // If no prompt turns up, both the asking and the form pictures are left out and the rest
    // carries on.
    if (auto* prompt = waitForDialog<PhotoLibraryDialogs::AuthorizationDialog>()) {
        // The order matters: the picture is taken while the prompt is still up, because allowing
        // it moves the sheet on.
        shots.push_back({QStringLiteral("asking"), still(sheet), {}});
        child<QPushButton>(prompt, "allow")->click();
        // The form is complete only once the count has come in.
        EventLoop::waitUntil([&] { return sheet->count().has_value(); });
        shots.push_back({QStringLiteral("form"), still(sheet), {}});
    }
    // The first sheet goes before the status changes, so the refused state is shown by a fresh
    // one.
    delete sheet;

    library.library().setAuthorizationStatus(PhotoAuthorization::denied);
    sheet = PhotosScopeSheet::present(session, nullptr);
    // Waits for an answer of either kind: has_value() is true for a refusal as well.
    EventLoop::waitUntil([&] { return sheet->authorized().has_value(); });
    shots.push_back({QStringLiteral("refused"), still(sheet), {}});
    delete sheet;
    // Background work may still use the library or the session, so it has to finish before they go
    // out of scope.
    CullPools::user().waitForDone();
    // These two settings are static and would outlive this function, so they are cleared for
    // whatever runs next.
    LocalPhotoLibrary::setDeletionConfirmation({});
    LocalPhotoLibrary::setAuthorizationPrompt({});
    return shots;
}

std::vector<Shot> photoLibraryScreen(ShotContext&) {
    std::vector<Shot> shots;
    auto library = std::make_unique<TestPhotoLibrary>();
    // Copied while `library` still holds the object; it is moved away below.
    const QString folder = library->path();
    // Set before the access dialog is built, so that it opens on a refused library.
    library->library().setAuthorizationStatus(PhotoAuthorization::denied);
    auto access = std::make_unique<PhotoLibraryDialogs::AccessDialog>();
    // Ties the library to the access dialog. The other two dialogs take just a path and a number
    // and need no library kept for them.
    keep(access.get(), std::move(library));
    shots.push_back({QStringLiteral("authorization"),
                     std::make_unique<PhotoLibraryDialogs::AuthorizationDialog>(folder),
                     {}});
    shots.push_back({QStringLiteral("access"), std::move(access), {}});
    shots.push_back(
        {QStringLiteral("deletion"), std::make_unique<PhotoLibraryDialogs::DeletionDialog>(12), {}});
    return shots;
}
