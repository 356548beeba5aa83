// Several archived items restored in one batch, with what each one came to.
#pragma once

#include "library/Restore.h"

#include "ArchiveDrives.h"
#include "archive/CopyPipeline.h"
#include "core/Errors.h"

#include <QDir>

#include <exception>
#include <optional>
#include <vector>

class RestoreBatchTest : public ArchiveDrivesTest {
protected:
    // What restoreEach() reported for one item.
    struct Outcome {
        size_t index = 0;
        std::optional<Recovery::Restored> restored;
        std::exception_ptr failure;

        QString message() const {
            try {
                if (failure) std::rethrow_exception(failure);
            } catch (const AppError& error) {
                return error.message();
            }
            return {};
        }
        bool cancelled() const {
            try {
                if (failure) std::rethrow_exception(failure);
            } catch (const CancellationError&) {
                return true;
            } catch (...) {
            }
            return false;
        }
    };

    // Item `i`: a photo and its motion clip, bytes of their own.
    static QByteArray photoOf(size_t i, qint64 size) { return QByteArray(size, char('a' + i)) + "heic"; }
    static QByteArray motionOf(size_t i, qint64 size) { return QByteArray(size, char('A' + i)) + "mov"; }
    static QString stemOf(size_t i) { return QStringLiteral("IMG_%1").arg(i, 4, 10, QLatin1Char('0')); }

    // `count` items on A in a dated folder, and with `onB` the same items on B under other names.
    std::vector<CatalogAsset> archiveItems(size_t count, qint64 photoSize, qint64 motionSize, bool onB) {
        std::vector<CatalogAsset> assets;
        for (size_t i = 0; i < count; ++i) {
            const QString stem = stemOf(i);
            assets.push_back(
                archive(*a, "2024/2024-05-01",
                        {{stem + ".HEIC", photoOf(i, photoSize)}, {stem + ".MOV", motionOf(i, motionSize)}}));
            if (onB)
                archive(*b, "copies",
                        {{stem + " (2).HEIC", photoOf(i, photoSize)},
                         {stem + " (2).MOV", motionOf(i, motionSize)}});
        }
        return assets;
    }

    std::vector<Outcome> restoreEach(const std::vector<CatalogAsset>& assets, const QString& destination,
                                     const std::map<QString, QUrl>& mounted, Archiver& archiver) {
        std::vector<Outcome> outcomes;
        Recovery::restoreEach(
            assets, Url::fromPath(destination), mounted, catalog, archiver,
            [&](size_t index, const Recovery::Restored* restored, const std::exception_ptr& failure) {
                Outcome outcome{index, std::nullopt, failure};
                if (restored) outcome.restored = *restored;
                outcomes.push_back(outcome);
            });
        return outcomes;
    }

    // Every restored item is whole in its own folder with the bytes archived, and the destination
    // holds nothing else: no staging folder, no partial file, no folder of a failed item.
    void expectOnlyWholeItems(const std::vector<Outcome>& outcomes, const QString& destination,
                              qint64 photoSize, qint64 motionSize) {
        QStringList folders;
        for (const Outcome& outcome : outcomes) {
            if (!outcome.restored) continue;
            const QString folder = Url::path(outcome.restored->folder);
            const QString stem = stemOf(outcome.index);
            SCOPED_TRACE(stem.toStdString());
            folders << QFileInfo(folder).fileName();
            EXPECT_EQ(entries(folder), QStringList({stem + ".HEIC", stem + ".MOV"}));
            EXPECT_EQ(read(folder + "/" + stem + ".HEIC"), photoOf(outcome.index, photoSize));
            EXPECT_EQ(read(folder + "/" + stem + ".MOV"), motionOf(outcome.index, motionSize));
        }
        folders.sort();
        EXPECT_EQ(entries(destination), folders);
    }

    // The outcomes' indexes, in the order they were reported.
    static std::vector<size_t> indexes(const std::vector<Outcome>& outcomes) {
        std::vector<size_t> list;
        for (const Outcome& outcome : outcomes)
            list.push_back(outcome.index);
        return list;
    }
};
