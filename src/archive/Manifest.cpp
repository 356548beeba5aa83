#include "archive/Manifest.h"

#include "archive/ArchiveOptions.h"
#include "archive/InternetDate.h"

#include "core/Url.h"
#include "media/CullActions.h"
#include "platform/files/DriveFiles.h"

#include <QDir>
#include <QLocale>

namespace Manifest {

namespace {

QString line(const QString& status, const MediaItem& item, const QString& destination, qint64 bytes,
             const QString& sha256, const QString& date) {
    return QStringList{status, quoted(item.fileName()), destination, QString::number(bytes), sha256, date}
               .join(QLatin1Char(',')) +
           QLatin1Char('\n');
}

} // namespace

QString header() {
    return QStringLiteral("status,source,destination,bytes,sha256,capture_date\n");
}

QString quoted(const QString& text) {
    QString doubled = text;
    doubled.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

void addCopyLines(Archiver::Target& target, const MediaItem& item,
                  const std::vector<Archiver::CopyResult>& copies) {
    // The capture date only: a line without one says the item has none, not when its file was made.
    const QString date = item.captureDate ? internetDate(*item.captureDate) : QString();
    for (const Archiver::CopyResult& copy : copies) {
        const QString status =
            copy.reusedExisting ? QStringLiteral("already-present") : QStringLiteral("copied");
        target.manifest +=
            line(status, item, quoted(target.volume.relativePath(copy.url)), copy.bytes, copy.sha256, date);
    }
}

QString skippedLine(const MediaItem& item) {
    return line(QStringLiteral("skipped-already-archived"), item, {}, item.fileSize, {}, {});
}

QString reverifiedLine(const MediaItem& item, const QString& sha256) {
    return line(QStringLiteral("already-archived-reverified"), item, {}, item.fileSize, sha256, {});
}

QString failedLine(const MediaItem& item) {
    return line(QStringLiteral("failed"), item, {}, item.fileSize, {}, {});
}

QString fileName(const QDateTime& finished) {
    QString when = QLocale().toString(finished.toLocalTime(), QLocale::ShortFormat);
    when.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char(':'), QLatin1Char('.'));
    return QStringLiteral("Brindlow Manifest ") + when + QStringLiteral(".csv");
}

} // namespace Manifest

// ---- run manifest ----

QUrl Archiver::writeManifest(const Target& target, const ArchiveOptions&) {
    const QString wanted =
        QDir(Url::path(target.root)).filePath(Manifest::fileName(QDateTime::currentDateTime()));
    try {
        // A run killed while it wrote its manifest left the hidden work file of it.
        DriveFiles::removeStaleWork(Url::path(target.root), Url::path(target.root),
                                    QStringLiteral("Brindlow Manifest "));
        // Written beneath the archive root without following a link planted at its name.
        return Url::fromPath(DriveFiles::writeNewFile(
            Url::path(target.root), Url::path(CullActions::uniqueURL(Url::fromPath(wanted))),
            target.manifest.toUtf8(), CullActions::numberedAfter(wanted)));
    } catch (const std::exception& error) {
        // A missing manifest must not stop the drive being finished (its catalog backup and receipt
        // still follow), and the run shows no line for it; the failure is still said somewhere.
        qWarning("The manifest of %s was not written: %s", qUtf8Printable(Url::path(target.root)),
                 error.what());
        return {};
    }
}
