#include "archive/NameTemplate.h"

#include <QDateTime>

namespace {

// The name a file system would refuse or read as a path, one character at a time.
bool refused(QChar c) {
    static const QString unsafe = QStringLiteral("/:\\?%*|\"<>");
    if (unsafe.contains(c)) return true;
    if (c.category() == QChar::Other_Control) return true; // also tab, CR, LF, U+0085
    return c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

QString cleaned(QString text) {
    for (QChar& c : text)
        if (refused(c)) c = u'-';
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.mid(begin, end - begin);
}

// "." and ".." are folders, not names; an empty base would leave only the extension.
bool usable(const QString& base) {
    return !base.isEmpty() && base != u"." && base != u"..";
}

// The display name without its last extension; a leading dot starts a name, not an extension.
QString original(const MediaItem& item) {
    const QString name = item.name ? *item.name : item.url.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype start = name.lastIndexOf(u'/') + 1;
    if (dot <= start) return name;
    return name.left(dot);
}

} // namespace

namespace NameTemplate {

QString render(const QString& pattern, const MediaItem& item, const QString& project, qint64 seq) {
    const QDateTime local = item.effectiveDate().toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    const QString originalName = original(item);
    // Fixed ASCII digits whatever the user's locale, so names sort and compare the same everywhere.
    const std::pair<QString, QString> tokens[] = {
        {QStringLiteral("{date}"),
         QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day())},
        {QStringLiteral("{time}"),
         QString::asprintf("%02d%02d%02d", time.hour(), time.minute(), time.second())},
        {QStringLiteral("{yyyy}"), QString::asprintf("%04d", date.year())},
        {QStringLiteral("{mm}"), QString::asprintf("%02d", date.month())},
        {QStringLiteral("{dd}"), QString::asprintf("%02d", date.day())},
        {QStringLiteral("{project}"), project.isEmpty() ? QStringLiteral("Untitled") : project},
        {QStringLiteral("{seq}"), QString::asprintf("%04lld", static_cast<long long>(seq))},
        {QStringLiteral("{original}"), originalName},
        {QStringLiteral("{camera}"), item.cameraModel.value_or(QStringLiteral("Camera"))},
    };
    QString rendered = pattern;
    for (const auto& [token, value] : tokens)
        rendered.replace(token, value, Qt::CaseSensitive);

    if (QString base = cleaned(rendered); usable(base)) return base;
    if (QString base = cleaned(originalName); usable(base)) return base;
    return QStringLiteral("Untitled");
}

} // namespace NameTemplate
