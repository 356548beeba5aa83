#include "archive/MHLReceipt.h"

#include "archive/InternetDate.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "media/CullActions.h"
#include "platform/AtomicFile.h"
#include "platform/FileStatus.h"
#include "platform/UserInfo.h"

#include <QDir>
#include <QSysInfo>
#include <QXmlStreamWriter>

#include <algorithm>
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

} // namespace

void MHLReceipt::verify(const QUrl& file, const QUrl& root, const QString& expected,
                        const std::function<bool()>& cancelled) {
    const std::optional<QString> relative = relativeTo(root, file);
    if (!relative) throw RecoveryError(QStringLiteral("Receipt path is outside the archive."));

    const ContentHasher::Digests read = ContentHasher::sha256AndSha1(file, BypassCache::Yes, cancelled);
    if (read.sha256 != expected)
        throw RecoveryError(QStringLiteral("Receipt verification failed for %1.").arg(*relative));
    if (read.bytes <= 0)
        throw RecoveryError(QStringLiteral("MHL 1.1 requires a positive file size for %1.").arg(*relative));

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const FileStatus status = FileStatus::require(Url::path(file), FollowLinks::Yes);
    entries[*relative] = Hash{*relative, read.bytes, status.modified.value_or(now).toUTC(), read.sha1, now};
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
    xml.writeTextElement(QStringLiteral("startdate"), internetDate(started));
    xml.writeTextElement(QStringLiteral("finishdate"), internetDate(finished));
    xml.writeEndElement();

    for (const QString& path : inCodePointOrder(entries)) {
        const Hash& hash = entries.at(path);
        xml.writeStartElement(QStringLiteral("hash"));
        xml.writeTextElement(QStringLiteral("file"), hash.file);
        xml.writeTextElement(QStringLiteral("size"), QString::number(hash.size));
        xml.writeTextElement(QStringLiteral("lastmodificationdate"), internetDate(hash.lastModified));
        xml.writeTextElement(QStringLiteral("sha1"), hash.sha1);
        xml.writeTextElement(QStringLiteral("hashdate"), internetDate(hash.hashed));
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
    return Url::fromPath(AtomicFile::writeNew(Url::path(CullActions::uniqueURL(Url::fromPath(wanted))),
                                              document(QDateTime::currentDateTimeUtc()),
                                              CullActions::numberedAfter(wanted)));
}
