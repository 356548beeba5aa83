// Where an item goes under an archive root: its date's folders, its own folders, or the root itself.
#include "archive/Archiver.h"

#include "core/Url.h"
#include "media/CullActions.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

QString Archiver::folderPath(const MediaItem& item, ArchiveLayout layout) {
    // Linux has no calendar setting of its own: the date is split in the Gregorian calendar, in the
    // local time zone, so a photo taken at 23:30 files under the day its owner saw.
    const QDate date = item.effectiveDate().toLocalTime().date();
    switch (layout) {
    case ArchiveLayout::yearMonthDay:
        return QString::asprintf("%04d/%04d-%02d-%02d", date.year(), date.year(), date.month(), date.day());
    case ArchiveLayout::yearMonth:
        return QString::asprintf("%04d/%02d ", date.year(), date.month()) +
               QLocale().monthName(date.month(), QLocale::LongFormat);
    case ArchiveLayout::keepFolders: {
        // A library item has no folders of its own.
        if (item.isFromPhotos()) return QString::asprintf("Photos Library/%04d", date.year());
        const QString root = item.sourceRoot
                                 ? QFileInfo(QDir::cleanPath(Url::path(*item.sourceRoot))).fileName()
                                 : QStringLiteral("Imported");
        const QString relative = CullActions::relativePath(item.url, item.sourceRoot);
        const qsizetype slash = relative.lastIndexOf(u'/');
        return slash < 0 ? root : root + u'/' + relative.left(slash);
    }
    case ArchiveLayout::flat:
        return {};
    }
    return {};
}
