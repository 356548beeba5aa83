/*
 * Rewrites a text in two passes: fixed phrases are swapped first, then the modifier symbols that
 * remain are spelt out as key names. The phrase pass runs down an ordered table in which each
 * entry sees the result of those before it. Both passes work on copies, and the table and the
 * pattern are built once and shared by later calls.
 */
#include "ui/common/PlatformWords.h"

#include <QRegularExpression>

namespace PlatformWords {

// Order carries meaning: were "in Finder" ahead of "Show in Finder", a menu item would read "Show
// in the file manager". An empty second text deletes the phrase, and such phrases include their
// leading or trailing space so that no double space is left behind.
const std::vector<std::pair<QString, QString>>& phrases() {
    static const std::vector<std::pair<QString, QString>> table = {
        {QStringLiteral("System Settings ▸ Privacy & Security ▸ Photos"),
         QStringLiteral("Settings ▸ Photos library")},
        {QStringLiteral("System Settings"), QStringLiteral("Settings")},
        {QStringLiteral("Show in Finder"), QStringLiteral("Show in File Manager")},
        {QStringLiteral("Finder window"), QStringLiteral("file manager window")},
        {QStringLiteral("in Finder"), QStringLiteral("in the file manager")},
        {QStringLiteral("from Finder"), QStringLiteral("from the file manager")},
        {QStringLiteral("Finder"), QStringLiteral("file manager")},
        {QStringLiteral("this Mac"), QStringLiteral("this computer")},
        // No photo service syncs this desktop's library to other devices: what the guide frees is
        // Brindlow's own photo library.
        {QStringLiteral("Free up my iCloud"), QStringLiteral("Free up my Photos library")},
        {QStringLiteral(" With iCloud Photos enabled this applies across your devices."), QString()},
        {QStringLiteral(" If you use iCloud Photos, they're removed from your other devices too."),
         QString()},
        {QStringLiteral("Photos Library / iCloud…"), QStringLiteral("Photos Library…")},
        {QStringLiteral("Works with iCloud Photos. "), QString()},
        {QStringLiteral("Full originals are pulled from iCloud only when you archive them to a drive — then "
                        "you can remove them from Photos to free iCloud space."),
         QStringLiteral("Full originals are read only when you archive them to a drive — then you can "
                        "remove them from Photos to free space.")},
        {QStringLiteral("on Mac"), QStringLiteral("on this computer")},
        {QStringLiteral("⌘-click"), QStringLiteral("Ctrl-click")},
        {QStringLiteral("Command-click"), QStringLiteral("Ctrl-click")},
        {QStringLiteral("Command key"), QStringLiteral("Ctrl key")},
    };
    return table;
}

QString text(const QString& input) {
    QString out = input;
    for (const auto& [from, to] : phrases())
        out.replace(from, to);

    // A run of modifier symbols and the key after it, if any: each modifier becomes its name and a
    // "+", in the order written.
    static const QRegularExpression shortcut(QStringLiteral("([⌃⌥⇧⌘]+)([A-Za-z0-9.,/=\\[\\]←→↑↓]?)"));
    // The result is assembled from the stretches between matches and the translated matches;
    // `last` is the end of the part already copied.
    QString result;
    qsizetype last = 0;
    // For "Press ⇧⌘a now", group 1 is "⇧⌘" and group 2 is "a": "Press " is copied, the match
    // becomes "Shift+Ctrl+A", and " now" is added after the loop.
    for (auto it = shortcut.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        result += out.mid(last, m.capturedStart() - last);
        QStringList keys;
        for (const QChar c : m.captured(1)) {
            if (c == u'⌘')
                keys << QStringLiteral("Ctrl");
            else if (c == u'⇧')
                keys << QStringLiteral("Shift");
            else if (c == u'⌥')
                keys << QStringLiteral("Alt");
            else
                keys << QStringLiteral("Meta");
        }
        // Modifiers with no key after them stand alone, so "⌘" gives "Ctrl" with no trailing plus.
        if (!m.captured(2).isEmpty()) keys << m.captured(2).toUpper();
        result += keys.join(u'+');
        last = m.capturedEnd();
    }
    // Adds the tail after the last match, or the whole text when nothing matched.
    result += out.mid(last);
    return result;
}

} // namespace PlatformWords
