/*
 * Finds, orders, scans and fingerprints files for the self-test's scenarios, and builds the
 * removal hooks that stand in for real deletion. Each hook shares a TestBox with the scenario: the
 * archiver calls the hook with the originals, the hook adds them with a verdict, and the scenario
 * reads both back after the run. The box guards its list and verdict with one mutex. No hook here
 * deletes anything, so sources survive for later runs.
 */
#include "selftest/Fixtures.h"

#include "analysis/Pipeline.h"
#include "catalog/Catalog.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "media/MediaScanner.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace SelfTest {

namespace {

bool never() {
    return false;
}

} // namespace

// Gives the first match when names repeat, or null. The pointer leads into the vector, so it is
// lost once the vector reallocates.
MediaItem* itemNamed(std::vector<MediaItem>& items, const QString& name) {
    const auto found = std::find_if(items.begin(), items.end(),
                                    [&](const MediaItem& item) { return item.fileName() == name; });
    return found == items.end() ? nullptr : &*found;
}

const MediaItem* itemNamed(const std::vector<MediaItem>& items, const QString& name) {
    // The cast is sound because the other overload only searches, and the result becomes const
    // again on return.
    return itemNamed(const_cast<std::vector<MediaItem>&>(items), name);
}

std::vector<const MediaItem*> inFileNameOrder(const std::vector<MediaItem>& items) {
    std::vector<const MediaItem*> sorted;
    for (const MediaItem& item : items)
        sorted.push_back(&item);
    // Case-sensitive order puts "B.jpg" before "a.jpg"; the stable sort keeps items with equal
    // names in their given order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const MediaItem* a, const MediaItem* b) {
        return QString::compare(a->fileName(), b->fileName(), Qt::CaseSensitive) < 0;
    });
    return sorted;
}

std::vector<MediaItem> scanMeta(const QUrl& folder) {
    const std::vector<MediaItem> scanned = MediaScanner::scan({folder}, {}, never);
    return Pipeline::readMetadata(
        scanned, [](qint64) {}, never);
}

// An unopened file, a read error and invalid UTF-8 all give an empty string, just as an empty file
// does, so callers can't tell them apart.
QString text(const QUrl& file) {
    QFile handle(Url::path(file));
    if (!handle.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = handle.readAll();
    if (handle.error() != QFileDevice::NoError) return {};
    // Stateless makes a character cut off at the end of the file count as an error instead of
    // being held back for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    return decoder.hasError() ? QString() : decoded;
}

QStringList media(const QUrl& folder) {
    const QDir dir(Url::path(folder));
    if (!dir.exists()) return {};
    QStringList names;
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // Leaves out reports and the catalog's backup folder, so the list can be compared with the
        // media a scenario expects. Other folders at this level are listed by name; their contents
        // are not.
        if (name.endsWith(QStringLiteral(".csv")) || name == Catalog::backupFolderName())
            continue;
        names << name;
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Covers subfolders and hidden files but not symbolic links. Being a set, it holds identical files
// once, so its size is not a file count.
std::set<QString> shaSet(const QUrl& folder) {
    std::set<QString> digests;
    QDirIterator it(Url::path(folder), QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        try {
            digests.insert(ContentHasher::sha256(Url::fromPath(path)));
        } catch (const std::exception& error) {
            // A file that cannot be read proves nothing; the hook's verdict shows it.
            qWarning("%s: %s", qUtf8Printable(path), error.what());
        }
    }
    return digests;
}

std::vector<QUrl> TestBox::urls() const {
    std::lock_guard guard(lock_);
    return urls_;
}

bool TestBox::allProven() const {
    std::lock_guard guard(lock_);
    return proven_;
}

void TestBox::reset() {
    std::lock_guard guard(lock_);
    urls_.clear();
    proven_ = true;
}

void TestBox::add(const std::vector<QUrl>& urls, bool proven) {
    std::lock_guard guard(lock_);
    urls_.insert(urls_.end(), urls.begin(), urls.end());
    // The verdict can only fall: one unproven batch keeps it false until reset, whatever is added
    // later.
    if (!proven) proven_ = false;
}

Archiver::RemoveHook refusingHook(std::shared_ptr<TestBox> box) {
    return [box = std::move(box)](const std::vector<QUrl>& originals) { box->add(originals, false); };
}

Archiver::RemoveHook provingHook(std::shared_ptr<TestBox> box, QUrl drive) {
    return [box = std::move(box), drive = std::move(drive)](const std::vector<QUrl>& originals) {
        // Hashed afresh at each call, so the proof rests on what the drive holds at handover and
        // not when the hook was made.
        const std::set<QString> onDrive = shaSet(drive);
        // An empty batch counts as proven, but any original against a drive that yielded no
        // digests does not.
        bool proven = originals.empty() || !onDrive.empty();
        // Stops at the first original without a match; the whole batch is still recorded below.
        for (size_t i = 0; proven && i < originals.size(); ++i) {
            try {
                proven = onDrive.contains(ContentHasher::sha256(originals[i]));
            } catch (const std::exception& error) {
                qWarning("%s: %s", qUtf8Printable(Url::path(originals[i])), error.what());
                proven = false;
            }
        }
        box->add(originals, proven);
    };
}

// Records every batch as proven without looking at the drive, so only the list of files means
// anything here, not allProven.
Archiver::RemoveHook recordingHook(std::shared_ptr<TestBox> box) {
    return [box = std::move(box)](const std::vector<QUrl>& originals) { box->add(originals, true); };
}

} // namespace SelfTest
