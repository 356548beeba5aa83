// The archive model's choices, its folder or card source and the destination roots.
#include "models/ArchiveModel.h"

#include "analysis/Grouper.h"
#include "analysis/Pipeline.h"
#include "archive/Archiver.h"
#include "core/OwnedFuture.h"
#include "cull/CullPools.h"
#include "cull/CullSession.h"
#include "media/MediaScanner.h"
#include "media/VolumeMonitor.h"
#include "models/NextDriveBox.h"

#include <QCoreApplication>
#include <QtConcurrent>

#include <exception>
#include <utility>

namespace {

// Spaces and tabs only: a keyword may not start or end with either, but a line break typed into
// the field is the user's own and stays.
QString trimBlanks(const QString& text) {
    // The kept text is the half-open range from `first` to `last`. For " sea " it ends as 1 to 4,
    // so mid(1, 3) gives "sea"; for blanks alone `first` reaches `last` and the result is empty.
    qsizetype first = 0;
    qsizetype last = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (first < last && blank(text[first]))
        ++first;
    while (last > first && blank(text[last - 1]))
        --last;
    return text.mid(first, last - first);
}

} // namespace

QString ArchiveModel::rawValue(SourceMode mode) {
    return mode == SourceMode::folder ? QStringLiteral("folder") : QStringLiteral("session");
}

std::optional<ArchiveModel::SourceMode> ArchiveModel::sourceModeFromRawValue(const QString& text) {
    // Compares against rawValue() itself, so the two directions can't drift apart. A mode missing
    // from sourceModes would not be found here.
    for (const SourceMode mode : sourceModes)
        if (rawValue(mode) == text) return mode;
    return std::nullopt;
}

ArchiveModel::ArchiveModel(QObject* parent)
    : QObject(parent), nextDriveBox_(std::make_shared<NextDriveBox>()) {
    // The shared catalog is a function-local static that goes after main() returns; the engine
    // must be gone by then, and a run waiting for a drive would otherwise keep the process alive.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &ArchiveModel::shutdown);
}

ArchiveModel::~ArchiveModel() {
    // Must run before the fields are destroyed: destroying a std::thread that is still joinable
    // ends the process.
    shutdown();
}

template <typename T> bool ArchiveModel::assign(T& field, T value, void (ArchiveModel::*changed)()) {
    // Equal values stop here without a signal, which also ends loops in which a slot writes the
    // same value back. T needs operator==; for the folder items this compares the whole vectors.
    if (field == value) return false;
    // Stored before the signal, so a directly connected slot already reads the new value through
    // the getter.
    field = std::move(value);
    emit(this->*changed)();
    return true;
}

// ---- setters ----

void ArchiveModel::setSourceMode(SourceMode mode) {
    assign(sourceMode_, mode, &ArchiveModel::sourceModeChanged);
}

void ArchiveModel::setIncludeUnflagged(bool on) {
    assign(includeUnflagged_, on, &ArchiveModel::includeUnflaggedChanged);
}

void ArchiveModel::setDestinationUUID(const std::optional<QString>& uuid) {
    // A custom folder stays in force: destinationRoot() looks at that first, so this alone doesn't
    // move the archive while one is set.
    assign(destinationUUID_, uuid, &ArchiveModel::destinationUUIDChanged);
}

void ArchiveModel::setCustomDestination(const std::optional<QUrl>& folder) {
    assign(customDestination_, folder, &ArchiveModel::customDestinationChanged);
}

void ArchiveModel::setMirrorEnabled(bool on) {
    assign(mirrorEnabled_, on, &ArchiveModel::mirrorEnabledChanged);
}

void ArchiveModel::setMirrorUUID(const std::optional<QString>& uuid) {
    // Not compared with the destination here; chooseDestinationDrive() is what drops a second copy
    // on the same drive.
    assign(mirrorUUID_, uuid, &ArchiveModel::mirrorUUIDChanged);
}

void ArchiveModel::chooseDestinationDrive(const QString& uuid) {
    setDestinationUUID(uuid);
    // The signals come one by one: a slot on destinationUUIDChanged still finds the old custom
    // folder, and destinationRoot() gives the new drive only after this line.
    setCustomDestination(std::nullopt);
    // An unset mirror never equals `uuid`. mirrorEnabled_ stays as it was, and mirrorRoot() gives
    // none until another drive is chosen.
    if (mirrorUUID_ == uuid) setMirrorUUID(std::nullopt);
}

void ArchiveModel::setSubfolder(const QString& name) {
    // Kept as typed; withSubfolder() trims it when a root is asked for, so the text field isn't
    // changed under the user's hands.
    assign(subfolder_, name, &ArchiveModel::subfolderChanged);
}

void ArchiveModel::setLayout(ArchiveLayout layout) {
    assign(layout_, layout, &ArchiveModel::layoutChanged);
}

void ArchiveModel::setSkipExisting(bool on) {
    assign(skipExisting_, on, &ArchiveModel::skipExistingChanged);
}

void ArchiveModel::setDeleteAfterVerify(bool on) {
    assign(deleteAfterVerify_, on, &ArchiveModel::deleteAfterVerifyChanged);
}

void ArchiveModel::setMakePreviews(bool on) {
    assign(makePreviews_, on, &ArchiveModel::makePreviewsChanged);
}

void ArchiveModel::setReadText(bool on) {
    assign(readText_, on, &ArchiveModel::readTextChanged);
}

void ArchiveModel::setFindFaces(bool on) {
    assign(findFaces_, on, &ArchiveModel::findFacesChanged);
}

void ArchiveModel::setWriteDriveIndex(bool on) {
    assign(writeDriveIndex_, on, &ArchiveModel::writeDriveIndexChanged);
}

void ArchiveModel::setWriteMHL(bool on) {
    assign(writeMHL_, on, &ArchiveModel::writeMHLChanged);
}

void ArchiveModel::setAllowSpanning(bool on) {
    assign(allowSpanning_, on, &ArchiveModel::allowSpanningChanged);
}

void ArchiveModel::setRenameEnabled(bool on) {
    assign(renameEnabled_, on, &ArchiveModel::renameEnabledChanged);
}

void ArchiveModel::setRenameTemplate(const QString& pattern) {
    assign(renameTemplate_, pattern, &ArchiveModel::renameTemplateChanged);
}

void ArchiveModel::setProjectName(const QString& name) {
    assign(projectName_, name, &ArchiveModel::projectNameChanged);
}

void ArchiveModel::setCopyright(const QString& text) {
    assign(copyright_, text, &ArchiveModel::copyrightChanged);
}

void ArchiveModel::setKeywords(const QString& text) {
    // Kept as one unsplit text; keywordList() derives the separate keywords each time it is
    // called.
    assign(keywords_, text, &ArchiveModel::keywordsChanged);
}

void ArchiveModel::setFolderSource(const std::optional<QUrl>& url) {
    assign(folderSource_, url, &ArchiveModel::folderSourceChanged);
}

void ArchiveModel::setFolderIsCard(bool card) {
    assign(folderIsCard_, card, &ArchiveModel::folderIsCardChanged);
}

void ArchiveModel::setFolderItems(std::vector<MediaItem> items) {
    assign(folderItems_, std::move(items), &ArchiveModel::folderItemsChanged);
}

void ArchiveModel::setPreparingFolder(bool preparing) {
    assign(preparingFolder_, preparing, &ArchiveModel::preparingFolderChanged);
}

void ArchiveModel::setProgress(const std::optional<ArchiveProgress>& progress) {
    assign(progress_, progress, &ArchiveModel::progressChanged);
}

void ArchiveModel::setRunning(bool running) {
    assign(running_, running, &ArchiveModel::runningChanged);
}

void ArchiveModel::setNextDriveRequest(const std::optional<NextDriveRequest>& request) {
    assign(nextDriveRequest_, request, &ArchiveModel::nextDriveRequestChanged);
}

void ArchiveModel::setEjectMessage(const std::optional<QString>& message) {
    assign(ejectMessage_, message, &ArchiveModel::ejectMessageChanged);
}

// ---- sources ----

namespace {

// A folder source as its preparation hands it to the main thread.
struct Prepared {
    std::vector<MediaItem> items;
    QStringList leftOut;
};

} // namespace

std::vector<MediaItem> ArchiveModel::sourceItems(const CullSession& session) const {
    // Folder mode looks at neither the session nor includeUnflagged_. The items are returned as a
    // copy, so a later chooseFolder() doesn't empty a list already handed out.
    if (sourceMode_ == SourceMode::folder) return folderItems_;
    return includeUnflagged_ ? session.keepers() : session.picks();
}

void ArchiveModel::chooseFolder(const QUrl& url, bool isCard) {
    // Choosing the same folder again still scans it anew, though setters given an equal value send
    // no signal.
    setFolderSource(url);
    setFolderIsCard(isCard);
    setSourceMode(SourceMode::folder);
    // Has no change signal of its own, so it is cleared before setFolderItems(): a slot on
    // folderItemsChanged then reads lines that belong to the same source.
    folderLeftOut_.clear();
    setFolderItems({});
    setPreparingFolder(true);

    // Cancelled here on the main thread before the new one starts, and tested on the main thread in
    // the step that publishes: an older preparation can never overwrite a newer choice.
    prepToken_.cancel();
    // A fresh token, since the cancelled one would stop the new preparation too. The lambdas
    // capture the local copy and so test the token of their own preparation, not whatever
    // prepToken_ holds later.
    prepToken_ = CancelToken();
    const CancelToken token = prepToken_;

    // The work on the pool gets only the URL and the token and touches no field of the model; its
    // result travels in a Prepared to the step that publishes.
    OwnedFuture::then(
        this,
        QtConcurrent::run(&CullPools::user(),
                          [url, token] {
                              Prepared prepared;
                              const std::vector<MediaItem> scanned = MediaScanner::scan(
                                  {url}, {}, token.predicate(), [&](const MediaScanner::Skipped& file) {
                                      // The closing full stop is added here, so the reason is
                                      // expected without one.
                                      prepared.leftOut << file.path + QStringLiteral(": left out, as ") +
                                                              file.reason + u'.';
                                  });
                              // The token's predicate goes to the scan and to this stage alike.
                              // What they return after a cancel doesn't matter, as the publishing
                              // step drops it.
                              prepared.items = Pipeline::readMetadata(
                                  scanned, [](qint64) {}, token.predicate());
                              return prepared;
                          }),
        [this, token](Prepared prepared) {
            if (token.isCancelled()) return;
            // The folder source is judged by the program's own thresholds: what the user tuned
            // for culling is not what decides how an offload is shown.
            const CullSettings defaults;
            // Done before publishing, so a slot on folderItemsChanged sees items that have already
            // been judged.
            for (MediaItem& item : prepared.items)
                Grouper::applyQualityIssues(item, defaults);
            // Again before the items, whose signal announces both.
            folderLeftOut_ = std::move(prepared.leftOut);
            setFolderItems(std::move(prepared.items));
            // Last, so that a slot on this signal finds the items in place. For a source without
            // media it is the only signal of the end: the list was empty before and
            // setFolderItems() stays silent.
            setPreparingFolder(false);
        },
        [this, token](const std::exception& error) {
            // Neither step is meant to fail; were one to, the source would otherwise stay
            // "preparing" for good.
            qWarning("Preparing the archive source failed: %s", error.what());
            // The failure of a replaced preparation must not clear the flag, which by now stands
            // for the newer one.
            if (token.isCancelled()) return;
            setPreparingFolder(false);
        });
}

// ---- destinations ----

QUrl ArchiveModel::withSubfolder(const QUrl& url) const {
    const QString name = subfolder_.trimmed();
    if (name.isEmpty()) return url;
    QString path = url.path();
    // "/media/disk" and "/media/disk/" both lead to "/media/disk/Trip" for the subfolder "Trip".
    if (!path.endsWith(u'/')) path += u'/';
    QUrl joined = url;
    // path() and setPath() both work on decoded text by default, so a "#" in the subfolder stays
    // part of the name and doesn't start a fragment.
    joined.setPath(path + name);
    return joined;
}

std::optional<QUrl> ArchiveModel::destinationRoot(const VolumeMonitor& volumes) const {
    if (customDestination_) return withSubfolder(*customDestination_);
    if (!destinationUUID_) return std::nullopt;
    // Looked up in the monitor's list as of its last refresh, by UUID, so a drive that comes back
    // at another mount point is still found and its current location used.
    const std::optional<VolumeInfo> drive = volumes.mounted(*destinationUUID_);
    if (!drive) return std::nullopt;
    return withSubfolder(drive->url);
}

std::optional<QUrl> ArchiveModel::mirrorRoot(const VolumeMonitor& volumes) const {
    // The chosen drive is remembered while the mirror is off, so both have to be tested.
    if (!mirrorEnabled_ || !mirrorUUID_) return std::nullopt;
    const std::optional<VolumeInfo> drive = volumes.mounted(*mirrorUUID_);
    if (!drive) return std::nullopt;
    // The second copy goes under the same subfolder name as the first.
    return withSubfolder(drive->url);
}

std::optional<VolumeInfo> ArchiveModel::destinationVolume(const VolumeMonitor& volumes) const {
    // Follows the same precedence as destinationRoot(); the two must agree, or the volume
    // described would not be the one written to. The subfolder is left out, as it needn't exist
    // yet.
    if (customDestination_) return VolumeInfo::of(*customDestination_);
    if (!destinationUUID_) return std::nullopt;
    return volumes.mounted(*destinationUUID_);
}

QStringList ArchiveModel::keywordList() const {
    QStringList list;
    // Skips only pieces of no length; one made of blanks passes and is dropped after trimming.
    // "sea, ,red sky," splits into "sea", " " and " red sky"-style pieces, and the list keeps
    // "sea" and "red sky".
    for (const QString& piece : keywords_.split(u',', Qt::SkipEmptyParts)) {
        const QString keyword = trimBlanks(piece);
        if (!keyword.isEmpty()) list << keyword;
    }
    return list;
}
