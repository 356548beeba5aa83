// A real photo library in a temporary folder, made the shared one for the test that holds it.
#pragma once

#include "platform/LocalPhotoLibrary.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <future>
#include <stdexcept>

// Points BRINDLOW_PHOTOS_LIBRARY at "<temp>/Photos Library" and authorises the program, so
// LocalPhotoLibrary::shared() and everything above it work on this library. Header-only, because
// only the test folders that link the platform layer use it.
class TestPhotoLibrary {
public:
    TestPhotoLibrary() : path_(folder_.path() + QStringLiteral("/Photos Library")) {
        setenv("BRINDLOW_PHOTOS_LIBRARY", QFile::encodeName(path_).constData(), 1);
        library_ = LocalPhotoLibrary::shared();
        library_->setAuthorizationStatus(PhotoAuthorization::authorized);
    }
    ~TestPhotoLibrary() {
        LocalPhotoLibrary::setDeletionConfirmation({});
        LocalPhotoLibrary::setAuthorizationPrompt({});
        unsetenv("BRINDLOW_PHOTOS_LIBRARY");
    }

    LocalPhotoLibrary& library() { return *library_; }
    const QString& path() const { return path_; }
    // A scratch folder beside the library for generated media and destinations.
    QString scratch(const QString& relative) const {
        const QString full = folder_.path() + QStringLiteral("/scratch/") + relative;
        QDir().mkpath(full);
        return full;
    }

    // Runs one change and waits; throws what the library reported.
    bool change(const std::function<void(PhotoChangeRequest&)>& changes) {
        std::promise<std::pair<bool, std::exception_ptr>> done;
        library_->performChanges(changes, [&](bool ok, std::exception_ptr error) {
            done.set_value({ok, error});
        });
        const auto [ok, error] = done.get_future().get();
        if (error) std::rethrow_exception(error);
        return ok;
    }

    QString import(PhotoAssetCreation creation) {
        QString id;
        change([&](PhotoChangeRequest& request) { id = request.createAsset(creation); });
        return id;
    }

    static PhotoAssetCreation asset(std::vector<PhotoResourceCreation> resources,
                                    std::optional<QDateTime> created = QDateTime::currentDateTimeUtc()) {
        PhotoAssetCreation creation;
        creation.resources = std::move(resources);
        creation.creationDate = created;
        return creation;
    }

    // Paths of the files under the library's "originals" folder whose names match `filter`.
    QStringList storedFiles(const QString& filter = QStringLiteral("*")) const {
        QStringList files;
        const QDir originals(path_ + QStringLiteral("/originals"));
        for (const QFileInfo& sub : originals.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString& name : QDir(sub.filePath()).entryList({filter}, QDir::Files))
                files << sub.filePath() + QLatin1Char('/') + name;
        return files;
    }
    int storedFileCount() const { return static_cast<int>(storedFiles().size()); }

    static QByteArray bytesOf(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    TempFolder folder_;
    QString path_;
    std::shared_ptr<LocalPhotoLibrary> library_;
};
