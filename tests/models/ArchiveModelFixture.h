// What the archive model's tests share: a model and a volume monitor on the main thread, source
// items over real files, and waiting on the model's state through the event loop.
#pragma once

#include "archive/ArchiveProgress.h"
#include "core/Url.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "support/EventLoop.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using Kind = TestDrives::Kind;

class ArchiveModelTest : public ::testing::Test {
protected:
    // A photo item over a new file of `size` pattern bytes at `relative` under the source folder.
    MediaItem photo(const QString& relative, qint64 size, quint32 seed = 1) const {
        const QString path = source_.write(relative, patternBytes(size, seed));
        return MediaItem(Url::fromPath(path), {}, MediaKind::photo, size, 0, std::nullopt,
                         QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC), Url::fromPath(source_.path()));
    }

    // The identity the volume layer gives the drive mounted at `drive`, after a refresh.
    QString uuidOf(const TestDrive& drive) {
        monitor_.refresh();
        for (const VolumeInfo& volume : monitor_.volumes())
            if (volume.url == drive.url()) return volume.uuid;
        ADD_FAILURE() << "not listed: " << drive.mountPoint().toStdString();
        return {};
    }

    static bool waitUntil(const std::function<bool()>& done) { return EventLoop::waitUntil(done); }

    // Regular files below `folder`, as paths relative to it, sorted.
    static QStringList filesBelow(const QString& folder) {
        QStringList found;
        const QDir root(folder);
        std::function<void(const QString&)> walk = [&](const QString& path) {
            const QDir dir(path);
            for (const QFileInfo& entry :
                 dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
                if (entry.isDir())
                    walk(entry.filePath());
                else
                    found << root.relativeFilePath(entry.filePath());
            }
        };
        walk(folder);
        found.sort();
        return found;
    }

    TempFolder source_;
    VolumeMonitor monitor_{[](const VolumeInfo&) {}};
};
