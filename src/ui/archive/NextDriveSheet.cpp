// The next-drive sheet: which drive is full, what is left, the drives that can take the rest, and
// its follower that presents it for each request of the archive model.
#include "ui/archive/NextDriveSheet.h"

#include "core/Url.h"
#include "cull/CullSession.h"
#include "media/ByteFormat.h"
#include "media/VolumeMonitor.h"
#include "ui/common/Colors.h"
#include "ui/common/Presenter.h"
#include "ui/common/SheetParts.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Lets an archive run that has filled its drive carry on with another one. The follower notes the
// source folders when a run starts and, once the model publishes a request, builds a sheet with
// them and hands it to the window's presenter. The sheet turns those folders into volume
// identities, adds the drives the run has used, and filters the archive targets into one button
// per drive. A click only passes the answer to the model; the sheet closes when the model signals
// that its request is no longer pending.
constexpr int sheetWidth = 480;
constexpr int rowWidth = 400;

QLabel* wrapped(const QString& text, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    // Drive names end up in these texts; plain text keeps a name with markup characters from being
    // rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    SheetParts::style(label, TextStyle::body, Colors::secondary());
    return label;
}

// Whether `path` lies at or below the mount point `mount`.
bool below(const QString& path, const QString& mount) {
    // The root needs its own case: adding a slash to it would give "//", which no ordinary path
    // starts with.
    if (mount == QLatin1String("/")) return path.startsWith(u'/');
    // The added slash keeps the match on whole folder names: "/Volumes/A" holds "/Volumes/A/x" but
    // not "/Volumes/AB/x".
    return path == mount || path.startsWith(mount + u'/');
}

// One drive as a button: its symbol, "Continue on <name>" and its free space at the right.
QPushButton* driveButton(const VolumeInfo& drive, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("drive"));
    // The button has no text of its own, as its labels draw everything, so the accessible name
    // must be set by hand.
    button->setAccessibleName(QStringLiteral("Continue on ") + drive.name);
    button->setProperty("uuid", drive.uuid);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    QLabel* symbol = SheetParts::symbolLabel(drive.symbol(), 18, Colors::primary(), button);
    row->addWidget(symbol);
    auto* name = new QLabel(QStringLiteral("Continue on ") + drive.name, button);
    name->setObjectName(QStringLiteral("name"));
    name->setTextFormat(Qt::PlainText);
    row->addWidget(name, 1);
    auto* free = new QLabel(ByteFormat::string(drive.freeBytes) + QStringLiteral(" free"), button);
    free->setObjectName(QStringLiteral("free"));
    SheetParts::style(free, TextStyle::body, Colors::secondary());
    row->addWidget(free);
    // The labels only show; the button takes the clicks.
    for (QWidget* child :
         {static_cast<QWidget*>(symbol), static_cast<QWidget*>(name), static_cast<QWidget*>(free)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    button->setFixedWidth(rowWidth);
    // A push button's own size hint ignores a layout placed inside it, so the row's height is set
    // as the minimum to keep the labels from being cut off.
    button->setMinimumHeight(row->sizeHint().height());
    return button;
}

} // namespace

std::vector<VolumeInfo> NextDriveSheet::offered(const std::vector<VolumeInfo>& targets,
                                                const QString& fullDrive, const QSet<QString>& avoid) {
    std::vector<VolumeInfo> drives;
    for (const VolumeInfo& target : targets) {
        if (target.name == fullDrive) continue;
        // The limit itself is excluded: a drive with exactly 268,435,456 bytes free is dropped,
        // one with a single byte more stays.
        if (target.freeBytes <= minimumFreeBytes) continue;
        // Offering these would put a second part of the run, or both copies, on a drive the run
        // already counts, or write onto the card being offloaded.
        if (avoid.contains(target.uuid)) continue;
        drives.push_back(target);
    }
    return drives;
}

QSet<QString> NextDriveSheet::volumesHolding(const QStringList& paths,
                                             const std::vector<VolumeInfo>& volumes) {
    QSet<QString> holding;
    for (const QString& path : paths) {
        const VolumeInfo* best = nullptr;
        qsizetype bestLength = -1;
        for (const VolumeInfo& volume : volumes) {
            const QString mount = Url::path(volume.url);
            // An empty mount must be skipped, since it would match every absolute path. Only a
            // strictly longer mount replaces the best so far: for "/Volumes/Card/DCIM", "/"
            // (length 1) gives way to "/Volumes/Card" (length 13), whichever comes first. A path
            // on no listed volume adds nothing.
            if (mount.isEmpty() || !below(path, mount) || mount.size() <= bestLength) continue;
            best = &volume;
            bestLength = mount.size();
        }
        if (best) holding.insert(best->uuid);
    }
    return holding;
}

NextDriveSheet::NextDriveSheet(ArchiveModel& archive, VolumeMonitor& volumes,
                               const ArchiveModel::NextDriveRequest& request, QStringList sourcePaths,
                               QWidget* parent)
    : QDialog(parent), archive_(archive), volumes_(volumes), request_(request),
      sourcePaths_(std::move(sourcePaths)) {
    setObjectName(QStringLiteral("nextDriveSheet"));
    setWindowTitle(request.fullDrive + QStringLiteral(" is full"));
    // No close button: the sheet ends only with an answer.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedWidth(sheetWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->setSizeConstraint(QLayout::SetDefaultConstraint);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(SheetParts::symbolLabel(QStringLiteral("externaldrive.badge.exclamationmark"), 24,
                                              Colors::primary(), this));
    auto* title = new QLabel(request.fullDrive + QStringLiteral(" is full"), this);
    title->setObjectName(QStringLiteral("title"));
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = TextStyles::font(TextStyle::title2);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    header->addWidget(title, 1);
    column->addLayout(header);

    // Both values go into a single arg() call, so a drive name that itself contains "%1" or "%2"
    // is not substituted again.
    column->addWidget(
        wrapped(QStringLiteral("%1 still to go. Plug in another drive and pick it — Brindlow carries "
                               "on where it stopped. You can eject %2 now; everything on it is "
                               "verified.")
                    .arg(ByteFormat::string(request.remainingBytes), request.fullDrive),
                this, "explanation"));
    waiting_ = wrapped(QStringLiteral("Waiting for a drive with free space…"), this, "waiting");
    column->addWidget(waiting_);
    driveList_ = new QVBoxLayout;
    driveList_->setSpacing(8);
    column->addLayout(driveList_);

    auto* stopRow = new QHBoxLayout;
    stopRow->addStretch(1);
    auto* stop = new QPushButton(QStringLiteral("Stop Here"), this);
    stop->setObjectName(QStringLiteral("stopHere"));
    // Buttons in a dialog are auto-default unless told otherwise; without this, Return could stop
    // the run by accident. The drive buttons are set the same way.
    stop->setAutoDefault(false);
    stopRow->addWidget(stop);
    column->addLayout(stopRow);

    // An empty answer means stop. The sheet isn't closed here; followRequest() does that once the
    // model's request changes.
    connect(stop, &QPushButton::clicked, this, [this] { archive_.continueOn(std::nullopt); });
    connect(&volumes_, &VolumeMonitor::volumesChanged, this, &NextDriveSheet::refreshDrives);
    connect(&archive_, &ArchiveModel::nextDriveRequestChanged, this, &NextDriveSheet::followRequest);
    connect(&archive_, &ArchiveModel::progressChanged, this, &NextDriveSheet::refreshDrives);
    refreshDrives();
}

// Works out the offer from scratch, because both inputs move: volumes come and go, and the run's
// progress can name further drives in use.
void NextDriveSheet::refreshDrives() {
    QSet<QString> avoid = volumesHolding(sourcePaths_, volumes_.volumes());
    if (const std::optional<ArchiveProgress>& progress = archive_.progress())
        for (const DriveRef& drive : progress->drivesUsed)
            avoid.insert(drive.uuid);
    std::vector<VolumeInfo> drives = offered(volumes_.archiveTargets(), request_.fullDrive, avoid);
    // Progress signals also lead here, so an unchanged offer returns early and leaves the buttons
    // in place. On the first call with nothing to offer, the list and the layout are both empty,
    // and the waiting text simply stays visible.
    if (drives == drives_ && driveList_->count() == int(drives_.size())) return;
    drives_ = std::move(drives);

    // takeAt() hands over the layout item but doesn't delete its widget, so both are deleted here.
    // It returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = driveList_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const VolumeInfo& drive : drives_) {
        QPushButton* button = driveButton(drive, this);
        button->setAutoDefault(false);
        driveList_->addWidget(button);
        // A layout shows a widget added to a visible parent only later; the height below must count it.
        button->setVisible(true);
        // The drive is captured by value, since drives_ is replaced at the next change of the
        // offer.
        connect(button, &QPushButton::clicked, this, [this, drive] { archive_.continueOn(drive); });
    }
    waiting_->setVisible(drives_.empty());
    // The cached sizes must be dropped before measuring. The labels wrap, so the height depends on
    // the fixed width and is asked for at that width.
    layout()->invalidate();
    layout()->activate();
    resize(width(), layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                  : layout()->totalSizeHint().height());
}

void NextDriveSheet::followRequest() {
    const std::optional<ArchiveModel::NextDriveRequest>& pending = archive_.nextDriveRequest();
    // The signal may come while this sheet's request is still pending, so the ids are compared; no
    // request, or another id, means this one is over.
    if (pending && pending->id == request_.id) return;
    leave();
}

void NextDriveSheet::leave() {
    // This runs inside a signal from the model, so deletion is left to the event loop rather than
    // destroying the sheet in its own slot.
    if (!isVisible()) {
        // Never shown (still waiting behind another sheet): its presenter drops it once it is gone.
        deleteLater();
        return;
    }
    // Must be set before done(), so that a close event or reject() set off by closing passes the
    // two guards below.
    leaving_ = true;
    done(QDialog::Accepted);
}

// Escape arrives here and is swallowed until leave() has set the flag.
void NextDriveSheet::reject() {
    if (leaving_) QDialog::reject();
}

void NextDriveSheet::closeEvent(QCloseEvent* event) {
    // The base handler calls reject() on a visible dialog, so both overrides must test the same
    // flag.
    if (leaving_) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
}

NextDriveFollower::NextDriveFollower(ArchiveModel& archive, VolumeMonitor& volumes, CullSession& session,
                                     QWidget* host)
    : QObject(host), archive_(archive), volumes_(volumes), session_(session), host_(host) {
    connect(&archive_, &ArchiveModel::runningChanged, this, [this] {
        // The signal covers both start and end; only a start replaces the folders.
        if (archive_.running()) runSources_ = sourcePaths(archive_.sourceItems(session_));
    });
    connect(&archive_, &ArchiveModel::nextDriveRequestChanged, this, &NextDriveFollower::requestChanged);
    // A follower made in the middle of a run has missed the signals, so it catches up here. The
    // folders come first, because requestChanged() passes them to the sheet.
    if (archive_.running()) runSources_ = sourcePaths(archive_.sourceItems(session_));
    requestChanged();
}

QStringList NextDriveFollower::sourcePaths(const std::vector<MediaItem>& items) {
    QSet<QUrl> roots;
    // Items without a source root add nothing, so the result may be empty.
    for (const MediaItem& item : items)
        if (item.sourceRoot) roots.insert(*item.sourceRoot);
    QStringList paths;
    for (const QUrl& root : roots) {
        const QString path = QDir::cleanPath(Url::path(root));
        // Links are resolved because volumes are matched by path prefix, and a link may lead to
        // another volume. The result is empty when the folder doesn't exist, for instance after
        // its card was removed; the cleaned path is then used.
        const QString resolved = QFileInfo(path).canonicalFilePath();
        const QString chosen = resolved.isEmpty() ? path : resolved;
        // Different roots can resolve to the same folder, so the set of URLs alone doesn't rule
        // out duplicates.
        if (!paths.contains(chosen)) paths << chosen;
    }
    // A QSet has no fixed order; sorting makes the result repeatable.
    paths.sort();
    return paths;
}

void NextDriveFollower::requestChanged() {
    const std::optional<ArchiveModel::NextDriveRequest>& pending = archive_.nextDriveRequest();
    if (!pending) return; // a sheet still up closes itself
    // Avoids a second sheet for the same request. The pointer turns null by itself when a sheet is
    // deleted.
    if (sheet_ && sheet_->request().id == pending->id) return;
    sheet_ = new NextDriveSheet(archive_, volumes_, *pending, runSources_, host_->window());
    Presenter::of(host_).present(sheet_);
}
