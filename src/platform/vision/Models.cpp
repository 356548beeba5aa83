// Locating model files; missing ones are reported once, so a run over thousands of pictures
// leaves one line in the log instead of one per picture.
#include "platform/vision/Models.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QtGlobal>

#include <mutex>
#include <set>

namespace VisionModels {
namespace {

// The insert succeeds for the first use of a key, so later calls with it stay silent. The static
// set and its mutex serve all threads for the life of the process.
void warnOnce(const QString& key, const QString& message) {
    static std::mutex mutex;
    static std::set<QString> reported;
    std::lock_guard lock(mutex);
    if (reported.insert(key).second) qWarning("%s", qUtf8Printable(message));
}

} // namespace

QString folder() {
    const QString fromEnvironment = qEnvironmentVariable("BRINDLOW_MODELS_DIR");
    // A set variable wins without a check that the folder exists, so a wrong one shows up in the
    // warnings from find.
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    QStringList candidates{QStringLiteral(BRINDLOW_SOURCE_MODELS_DIR)};
    // Without an application object Qt cannot tell the program's folder, so this candidate is left
    // out.
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() + QStringLiteral("/../share/brindlow/models");
    candidates << QStringLiteral("/usr/local/share/brindlow/models");
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isDir()) return QDir::cleanPath(candidate);
    // With no folder found, the first candidate still gives the warnings a path to name.
    return QDir::cleanPath(candidates.front());
}

QString find(const QString& relative) {
    const QString path = folder() + QLatin1Char('/') + relative;
    if (QFileInfo(path).isFile()) return path;
    // The full path is the key, so each missing file is reported separately.
    warnOnce(path, QStringLiteral("Vision model missing: %1. Run scripts/install-deps (or set "
                                  "BRINDLOW_MODELS_DIR) to install it; until then this measure stays empty.")
                       .arg(path));
    return {};
}

QString findSystem(const QStringList& candidates, const QString& package) {
    // The first existing file wins, so callers list the preferred path first.
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isFile()) return candidate;
    warnOnce(candidates.join(QLatin1Char(',')),
             QStringLiteral("Vision model missing: %1 (Debian package %2). Run scripts/install-deps; until "
                            "then this measure stays empty.")
                 .arg(candidates.join(QStringLiteral(" or ")), package));
    return {};
}

} // namespace VisionModels
