// What the archive-run tests share: an engine over a scratch catalog, source items made of real
// files, a hook after each recorded item, and a look at what a run left on a drive.
#pragma once

#include "CopyFixture.h"
#include "RunRecords.h"

#include "archive/ArchiveProgress.h"
#include "archive/Manifest.h"
#include "support/ReadFile.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

// A one-way signal from one of a run's threads to a hook on another, for tests that need the
// writer or the verifier at a given point.
class RunSignal {
public:
    void set() {
        {
            std::lock_guard guard(lock_);
            set_ = true;
        }
        wake_.notify_all();
    }
    // Waits until set; false when that never came (a run that keeps the other side waiting for
    // good fails here instead of hanging).
    bool wait() {
        std::unique_lock guard(lock_);
        return wake_.wait_for(guard, std::chrono::minutes(5), [&] { return set_; });
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool set_ = false;
};

class RunTest : public CopyTest {
protected:
    // A photo item over a new source file of `size` bytes named `name`.
    MediaItem sourceItem(const QString& name, qint64 size, quint32 seed = 1) {
        const QString path = scratch_.write(QStringLiteral("source/") + name, patternBytes(size, seed));
        return MediaItem(url(path), {}, MediaKind::photo, size, 0, std::nullopt,
                         QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC), std::nullopt);
    }

    // Files flat in `root`, no previews: what most runs over generated items need.
    ArchiveOptions flatInto(const QString& root) {
        ArchiveOptions options(url(root));
        options.layout = ArchiveLayout::flat;
        options.makePreviews = false;
        return options;
    }

    // Calls `afterEach` after each item a run records.
    void recordCopies(std::function<void()> afterEach = {}) {
        archiver().itemRecorded = [afterEach](const MediaItem&) {
            if (afterEach) afterEach();
        };
    }

    // Runs and keeps every phase reported, in order, one entry per change.
    ArchiveProgress run(const std::vector<MediaItem>& items, const ArchiveOptions& options) {
        phases.clear();
        return archiver().run(items, options, [this](const ArchiveProgress& progress) {
            if (phases.empty() || phases.back() != progress.phase) phases.push_back(progress.phase);
        });
    }

    // The phases reported, without "Copying", which reaches the callback only when the throttle
    // lets a report through.
    std::vector<QString> forcedPhases() const {
        std::vector<QString> forced;
        for (const QString& phase : phases)
            if (phase != "Copying" && (forced.empty() || forced.back() != phase)) forced.push_back(phase);
        return forced;
    }

    // The manifests in `folder`, by name.
    static QStringList manifestsIn(const QString& folder) {
        return QDir(folder).entryList({QStringLiteral("Brindlow Manifest *.csv")}, QDir::Files, QDir::Name);
    }
    static bool hasBackup(const QString& folder) {
        return QFileInfo::exists(folder + QStringLiteral("/Brindlow Library Backup/Catalog.sqlite"));
    }

    std::vector<QString> phases;
};
