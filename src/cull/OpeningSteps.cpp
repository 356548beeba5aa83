#include "cull/OpeningSteps.h"

#include "core/ReferenceDate.h"
#include "core/Url.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace OpeningSteps {

QString distinctKey(const MediaItem& item) {
    if (item.photosID) return Url::string(item.url);
    const QString path = Url::path(item.url);
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // A file that vanished since the scan cannot be resolved; its written path still names it.
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

std::vector<MediaItem> distinctItems(std::vector<MediaItem> items) {
    QSet<QString> seen;
    seen.reserve(static_cast<qsizetype>(items.size()));
    std::vector<MediaItem> kept;
    kept.reserve(items.size());
    for (MediaItem& item : items) {
        const QString key = distinctKey(item);
        if (seen.contains(key)) continue;
        seen.insert(key);
        kept.push_back(std::move(item));
    }
    return kept;
}

QString readingText(bool resumed, qint64 toDo) {
    if (!resumed) return QStringLiteral("Reading capture dates…");
    return QStringLiteral("Checking %1 new or changed files…").arg(toDo);
}

QString abbreviatedDate(const QDate& date, const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    // The weekday with whatever separates it from the rest goes; a full month name becomes the
    // abbreviated one.
    static const QRegularExpression weekday(QStringLiteral("d{4}[^dMy']*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(date, format.trimmed());
}

QString resumeMessage(const QDateTime& savedAt, qint64 checked, const QLocale& locale) {
    const QDateTime local = savedAt.toLocalTime();
    // A damaged saved date has no day to name.
    QString message = ReferenceDate::isPlausible(savedAt, QDateTime::currentDateTime())
                          ? QStringLiteral("Picked up your cull from ") +
                                abbreviatedDate(local.date(), locale) + QStringLiteral(", ") +
                                locale.toString(local.time(), QLocale::ShortFormat)
                          : QStringLiteral("Picked up your cull");
    if (checked == 0) return message + QLatin1Char('.');
    return message + QStringLiteral(" — checked %1 new or changed files.").arg(checked);
}

} // namespace OpeningSteps
