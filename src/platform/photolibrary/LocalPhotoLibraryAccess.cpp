// Access to the photo library: the user's decision per library folder, kept in the settings, and the
// prompt and confirmation the application installs.
#include "platform/photolibrary/LocalPhotoLibrary.h"

#include "platform/photolibrary/LocalPhotoLibraryStore.h"

#include <QDir>
#include <QSettings>

using namespace PhotoLibraryStore;

namespace {

const QString accessKey = QStringLiteral("PhotosLibraryAccess");

} // namespace

// Read from the settings once per library object: every read of the library asks, so it must be cheap.
PhotoAuthorization LocalPhotoLibrary::authorizationStatus() const {
    int value = d_->authorization.load();
    if (value < 0) {
        QSettings settings(QStringLiteral("Brindlow"), QStringLiteral("Brindlow"));
        value = settings.value(accessKey).toMap().value(QDir::cleanPath(folder_), 0).toInt();
        if (value > static_cast<int>(PhotoAuthorization::limited)) value = 0;
        d_->authorization.store(value);
    }
    return static_cast<PhotoAuthorization>(value);
}

void LocalPhotoLibrary::setAuthorizationStatus(PhotoAuthorization status) {
    static std::mutex settingsMutex; // read-modify-write of one settings value
    std::lock_guard lock(settingsMutex);
    QSettings settings(QStringLiteral("Brindlow"), QStringLiteral("Brindlow"));
    QVariantMap decisions = settings.value(accessKey).toMap();
    decisions.insert(QDir::cleanPath(folder_), static_cast<int>(status));
    settings.setValue(accessKey, decisions);
    settings.sync();
    d_->authorization.store(static_cast<int>(status));
}

void LocalPhotoLibrary::setAuthorizationPrompt(AuthorizationPrompt prompt) {
    std::lock_guard lock(hooks().mutex);
    hooks().prompt = std::move(prompt);
}

void LocalPhotoLibrary::setDeletionConfirmation(DeletionConfirmation confirm) {
    std::lock_guard lock(hooks().mutex);
    hooks().confirm = std::move(confirm);
}

void LocalPhotoLibrary::requestAuthorization(std::function<void(PhotoAuthorization)> handler) {
    enqueue([this, handler = std::move(handler)] {
        PhotoAuthorization status = authorizationStatus();
        if (status == PhotoAuthorization::notDetermined) {
            AuthorizationPrompt prompt;
            {
                std::lock_guard lock(hooks().mutex);
                prompt = hooks().prompt;
            }
            if (prompt) {
                status = prompt(folder_);
                if (status != PhotoAuthorization::notDetermined) setAuthorizationStatus(status);
            }
        }
        handler(status);
    });
}
