// The word table: keys, programs and settings named as this desktop names them, in every text the
// screens show, the engine's own messages included.
#include "ui/common/PlatformWords.h"
#include "media/VolumeInfo.h"

#include <gtest/gtest.h>

// Each row goes through PlatformWords::text once and must come out exactly as the second string,
// then goes through again and must not change. Whole sentences are used as well as single words,
// because some rows drop or reword a complete sentence about iCloud rather than swap one term.
TEST(PlatformWords, KeysProgramsAndSettingsAreNamedForThisDesktop) {
    // The key rows pin the joining sign: "⇧⌘A" gains a plus after each modifier and becomes
    // "Shift+Ctrl+A", while "⌘-click" keeps its own hyphen and becomes "Ctrl-click", not
    // "Ctrl+-click". The Finder rows pin case and article: "Show in Finder" gives the title form
    // "File Manager", but running text gives "the file manager".
    const struct {
        const char* written;
        const char* shown;
    } cases[] = {
        {"⌘B or B", "Ctrl+B or B"},
        {"Suggest keepers and rejects (⇧⌘A). You review before anything moves.",
         "Suggest keepers and rejects (Shift+Ctrl+A). You review before anything moves."},
        {"Open another folder or card (⌘O)", "Open another folder or card (Ctrl+O)"},
        {"⌘Z undo · ⌘. stop", "Ctrl+Z undo · Ctrl+. stop"},
        {"⌘-click to select several", "Ctrl-click to select several"},
        {"⌘-clicking a marked item removes its mark", "Ctrl-clicking a marked item removes its mark"},
        {"Command-click to select multiple items for restore",
         "Ctrl-click to select multiple items for restore"},
        {"Show in Finder", "Show in File Manager"},
        {"Close any Finder windows or apps using it and try again.",
         "Close any file manager windows or apps using it and try again."},
        {"shows the page in Finder.", "shows the page in the file manager."},
        {"you can put them back from Finder", "you can put them back from the file manager"},
        {"These files are only placeholders on this Mac — the real photos are in iCloud.",
         "These files are only placeholders on this computer — the real photos are in iCloud."},
        {"Folder on Mac", "Folder on this computer"},
        {"Free up my iCloud", "Free up my Photos library"},
        {"After verification, Photos asks to move the archived items to Recently Deleted. With iCloud Photos "
         "enabled this applies across your devices.",
         "After verification, Photos asks to move the archived items to Recently Deleted."},
        {"Photos Library / iCloud…", "Photos Library…"},
        {"Works with iCloud Photos. Brindlow checks Photos' own previews, so nothing big is downloaded to "
         "cull. "
         "Full originals are pulled from iCloud only when you archive them to a drive — then you can remove "
         "them from Photos to free iCloud space.",
         "Brindlow checks Photos' own previews, so nothing big is downloaded to cull. Full originals are "
         "read "
         "only when you archive them to a drive — then you can remove them from Photos to free space."},
        {"Turn it on in System Settings ▸ Privacy & Security ▸ Photos, then try again.",
         "Turn it on in Settings ▸ Photos library, then try again."},
        {"Allow Photos access in System Settings.", "Allow Photos access in Settings."},
        // Untouched: no other desktop's words, or a Mac that is not this computer.
        {"Mac OS Extended", "Mac OS Extended"},
        {"To browse it on any computer (Mac, Windows, Linux), open",
         "To browse it on any computer (Mac, Windows, Linux), open"},
        {"Choose folders, an SD card or a Photos export to cull",
         "Choose folders, an SD card or a Photos export to cull"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Both columns hold symbols outside ASCII, so they are decoded as UTF-8 on both sides of
        // the comparison.
        const QString shown = PlatformWords::text(QString::fromUtf8(c.written));
        EXPECT_EQ(shown, QString::fromUtf8(c.shown)) << c.written;
        // Text that was already translated may reach the table again, so no replacement may
        // produce something that another rule, or the same one, would match.
        EXPECT_EQ(PlatformWords::text(shown), shown) << "applied twice: " << c.written;
    }
}

// Guards against the table rewriting a format name that the engine has already worded for this
// desktop.
TEST(PlatformWords, TheEnginesOwnMessagesAlreadyUseThisDesktopsWords) {
    VolumeInfo ntfs;
    ntfs.format = QStringLiteral("ntfs3");
    // Linux writes NTFS, so the badge names the format and claims no limit.
    EXPECT_EQ(ntfs.formatShort(), QStringLiteral("NTFS"));
    // Compares with the engine's own result instead of a literal, so this line checks only that
    // the table leaves it alone.
    EXPECT_EQ(PlatformWords::text(ntfs.formatShort()), ntfs.formatShort());
}
