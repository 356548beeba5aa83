// The restore and second-copy sheet: each scope, the photo-library destination, the drive warning,
// the load in progress, and the second-copy drive pickers over real drives where they can be made.
#include "Screens.h"

#include "catalog/Catalog.h"
#include "core/Url.h"
#include "media/VolumeInfo.h"
#include "media/VolumeMonitor.h"
#include "models/LibraryModel.h"
#include "support/EventLoop.h"
#include "support/TestDrives.h"
#include "ui/library/LibraryRecoveryView.h"

#include <QLabel>

#include <optional>

namespace {

using Mode = LibraryRecoveryView::Mode;
using Scope = LibraryRecoveryView::Scope;

// Steps the recovery sheet through its restore and second-copy modes and keeps a picture after
// each change. The catalog is filled first, then a model is put over it and shared by two sheets,
// one for each mode. Every sheet is opened and waited for before its setters are used, and each
// setter builds on the state left by the one before, so the order of the steps decides what a
// picture shows.
void snap(std::vector<Shot>& shots, QWidget* widget, const QString& state) {
    EventLoop::run(30);
    auto label = std::make_unique<QLabel>();
    label->setPixmap(widget->grab());
    shots.push_back({state, std::move(label), {}});
}

// Only the drive, path and capture date vary; the rest are fixed values passed by position, so
// they must follow the order of NewAsset's fields. Returns the new row's id, which the caller uses
// to build the selection.
qint64 add(Catalog& catalog, const QString& volume, const QString& relPath,
           std::optional<QDateTime> captured) {
    return catalog.insert(Catalog::NewAsset{volume,
                                            relPath,
                                            MediaKind::photo,
                                            1000,
                                            std::nullopt,
                                            std::move(captured),
                                            std::nullopt,
                                            40,
                                            30,
                                            std::nullopt,
                                            {},
                                            0,
                                            std::nullopt,
                                            QString(),
                                            std::nullopt,
                                            std::nullopt});
}

} // namespace

std::vector<Shot> recoveryScreen(ShotContext& context) {
    std::vector<Shot> shots;
    std::optional<TestDrive> a, b;
    if (TestDrives::whyUnavailable({TestDrives::Kind::Tmpfs}).isEmpty()) {
        a.emplace(TestDrives::tmpfs("Archive A", 16));
        b.emplace(TestDrives::tmpfs("Archive B", 16));
    }
    Catalog catalog(Url::fromPath(context.scratch + "/RecoveryCatalog.sqlite"));
    // These ids stay in use when the drives cannot be mounted or their volume cannot be read, so
    // the catalog gets its rows either way.
    QString aUUID = "drive-a", bUUID = "drive-b";
    // Goes over the addresses of the two optionals, because comparing with &a decides which id is
    // replaced.
    for (auto* drive : {&a, &b}) {
        if (!*drive) continue;
        const auto volume = VolumeInfo::from((*drive)->url());
        if (volume) (drive == &a ? aUUID : bUUID) = volume->uuid;
    }
    catalog.upsertVolume(aUUID, "Archive A", 0, 0);
    catalog.upsertVolume(bUUID, "Archive B", 0, 0);
    // No test drive is mounted for this id, so the selected item on it belongs to a drive that is
    // not connected.
    catalog.upsertVolume("drive-old", "Summer Drive 2019", 0, 0);
    QSet<qint64> selection;
    for (int i = 0; i < 3; ++i)
        selection.insert(add(catalog, aUUID, QStringLiteral("Shoot/IMG_%1.JPG").arg(i),
                             QDateTime(QDate(2026, 5, 2), QTime(9 + i, 0))));
    // Falls on the same day as the three items at 9, 10 and 11 o'clock, so one day covers the
    // whole selection. The next item is two days later and stays out of the selection.
    selection.insert(add(catalog, "drive-old", "2019/IMG_9.JPG", QDateTime(QDate(2026, 5, 2), QTime(18, 0))));
    add(catalog, bUUID, "Trip/IMG_20.JPG", QDateTime(QDate(2026, 5, 4), QTime(12, 0)));

    LibraryModel model(catalog);
    VolumeMonitor monitor([](const VolumeInfo&) {});
    const auto wait = [](LibraryRecoveryView& view) {
        EventLoop::waitUntil([&] { return !view.loading(); });
    };
    {
        LibraryRecoveryView view(Mode::restore, selection, model, monitor);
        view.open();
        // Grabbed directly and not through snap(), which runs the event loop first and could let
        // the load finish before the picture is taken.
        auto label = std::make_unique<QLabel>();
        label->setPixmap(view.grab());
        shots.push_back({"restore-loading", std::move(label), {}});
        wait(view);
        snap(shots, &view, "restore-selection");
        view.setScope(Scope::day);
        snap(shots, &view, "restore-day");
        view.setScope(Scope::trip);
        // The end date is the day of the Trip item, which is not part of the selection.
        view.setEnd(QDate(2026, 5, 4));
        snap(shots, &view, "restore-range");
        view.setPhotos(true);
        snap(shots, &view, "restore-photos");
    }
    {
        LibraryRecoveryView view(Mode::secondCopy, {}, model, monitor);
        view.open();
        wait(view);
        snap(shots, &view, "second-copy");
        // The drives are set one at a time, so the three pictures show neither set here, then the
        // first, then both.
        view.setDrive(bUUID);
        snap(shots, &view, "second-copy-alternate");
        view.setAlternate(aUUID);
        snap(shots, &view, "second-copy-ready");
    }
    return shots;
}
