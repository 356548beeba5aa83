#include "archive/MHLReceipt.h"

#include "archive/InternetDate.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "media/CullActions.h"
#include "platform/files/DriveFiles.h"
#include "platform/files/FileStatus.h"
#include "platform/files/UserInfo.h"

#include <QDir>
#include <QSysInfo>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// The path of `file` below `root`, both standardised; nothing when it does not lie below it.
std::optional<QString> relativeTo(const QUrl& root, const QUrl& file) {
    const QString rootPath = Url::path(root);
    if (rootPath.isEmpty()) return std::nullopt; // not a local folder
    QString prefix = QDir::cleanPath(rootPath);
    if (prefix != QLatin1String("/")) prefix += QLatin1Char('/');
    const QString path = QDir::cleanPath(Url::path(file));
    if (!path.startsWith(prefix) || path.size() == prefix.size()) return std::nullopt;
    return path.mid(prefix.size());
}

// Paths in ascending order of their code points: UTF-8 bytes compare that way, UTF-16 units do not
// (a character above U+FFFF is a surrogate pair, which sorts below U+E000..U+FFFF).
std::vector<QString> inCodePointOrder(const std::map<QString, MHLReceipt::Hash>& entries) {
    std::vector<std::pair<QByteArray, QString>> keyed;
    keyed.reserve(entries.size());
    for (const auto& [path, hash] : entries)
        keyed.emplace_back(path.toUtf8(), path);
    std::sort(keyed.begin(), keyed.end());
    std::vector<QString> paths;
    paths.reserve(keyed.size());
    for (auto& [bytes, path] : keyed)
        paths.push_back(std::move(path));
    return paths;
}

// A date as the schema's xs:dateTime, in UTC with whole seconds. Qt's ISO form covers only the
// years 1 to 9999 and gives nothing outside them, while a file system can date a file anywhere in
// its 64-bit range. The schema's type goes on both ways: more digits after 9999, and before year 1
// a minus sign, -0001 being the year before 1 as in Qt's calendar (there is no year 0 in either).
QString schemaDate(const QDateTime& date) {
    const QDateTime utc = date.toUTC();
    const int year = utc.date().year();
    if (year >= 1 && year <= 9999) return internetDate(utc);
    const QString digits = QString::number(std::abs(qint64(year))).rightJustified(4, QLatin1Char('0'));
    return (year < 0 ? QStringLiteral("-") : QString()) + digits +
           utc.toString(QStringLiteral("-MM-dd'T'HH:mm:ss'Z'"));
}

// Writes `text` as the element `name`, a carriage return as a character reference: written raw it
// would be read back as a line feed and the entry would name no file.
void writeTextKeepingReturns(QXmlStreamWriter& xml, const QString& name, const QString& text) {
    xml.writeStartElement(name);
    const QStringList parts = text.split(QLatin1Char('\r'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0) xml.writeEntityReference(QStringLiteral("#13"));
        if (!parts[i].isEmpty()) xml.writeCharacters(parts[i]);
    }
    xml.writeEndElement();
}

} // namespace

bool MHLReceipt::canHold(const QString& path) {
    // XML 1.0 characters: tab, line feed, carriage return, U+0020..U+D7FF, U+E000..U+FFFD and the
    // planes above, each surrogate in a pair.
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path[i].unicode();
        if (c == 0x9 || c == 0xA || c == 0xD) continue;
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= path.size() || !QChar::isLowSurrogate(path[i + 1].unicode())) return false;
            ++i;
            continue;
        }
        if (QChar::isLowSurrogate(c)) return false;
    }
    return true;
}

bool MHLReceipt::verify(const QUrl& file, const QUrl& root, const QString& expected,
                        const std::function<bool()>& cancelled) {
    const std::optional<QString> relative = relativeTo(root, file);
    if (!relative) throw RecoveryError(QStringLiteral("Receipt path is outside the archive."));
    if (!canHold(*relative)) return false;

    const ContentHasher::Digests read = ContentHasher::sha256AndSha1(file, BypassCache::Yes, cancelled);
    if (read.sha256 != expected)
        throw RecoveryError(QStringLiteral("Receipt verification failed for %1.").arg(*relative));
    return record(file, root, read.sha1, read.bytes);
}

bool MHLReceipt::record(const QUrl& file, const QUrl& root, const QString& sha1, qint64 bytes) {
    const std::optional<QString> relative = relativeTo(root, file);
    if (!relative) throw RecoveryError(QStringLiteral("Receipt path is outside the archive."));
    if (!canHold(*relative)) return false;
    if (bytes <= 0)
        throw RecoveryError(QStringLiteral("MHL 1.1 requires a positive file size for %1.").arg(*relative));

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const FileStatus status = FileStatus::require(Url::path(file), FollowLinks::Yes);
    // A date Qt cannot hold counts as none.
    const QDateTime modified = status.modified && status.modified->isValid() ? status.modified->toUTC() : now;
    entries[*relative] = Hash{*relative, bytes, modified, sha1, now};
    return true;
}

QByteArray MHLReceipt::document(const QDateTime& finished) const {
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("hashlist"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.1"));

    xml.writeStartElement(QStringLiteral("creatorinfo"));
    xml.writeTextElement(QStringLiteral("username"), UserInfo::loginName());
    xml.writeTextElement(QStringLiteral("hostname"), QSysInfo::machineHostName());
    xml.writeTextElement(QStringLiteral("tool"), QStringLiteral("Brindlow"));
    xml.writeTextElement(QStringLiteral("startdate"), schemaDate(started));
    xml.writeTextElement(QStringLiteral("finishdate"), schemaDate(finished));
    xml.writeEndElement();

    for (const QString& path : inCodePointOrder(entries)) {
        const Hash& hash = entries.at(path);
        xml.writeStartElement(QStringLiteral("hash"));
        writeTextKeepingReturns(xml, QStringLiteral("file"), hash.file);
        xml.writeTextElement(QStringLiteral("size"), QString::number(hash.size));
        xml.writeTextElement(QStringLiteral("lastmodificationdate"), schemaDate(hash.lastModified));
        xml.writeTextElement(QStringLiteral("sha1"), hash.sha1);
        xml.writeTextElement(QStringLiteral("hashdate"), schemaDate(hash.hashed));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

QUrl MHLReceipt::write(const QUrl& folder) const {
    if (entries.empty()) return {};
    const QString name =
        QStringLiteral("Brindlow_") + internetDate(started).remove(QLatin1Char(':')) + QStringLiteral(".mhl");
    const QString wanted = QDir(Url::path(folder)).filePath(name);
    // A run killed while it wrote its receipt left the hidden work file of it.
    DriveFiles::removeStaleWork(Url::path(folder), Url::path(folder), QStringLiteral("Brindlow_"));
    // Never through a link planted at the receipt's name.
    return Url::fromPath(DriveFiles::writeNewFile(
        Url::path(folder), Url::path(CullActions::uniqueURL(Url::fromPath(wanted))),
        document(QDateTime::currentDateTimeUtc()), CullActions::numberedAfter(wanted)));
}
