// The safe join of recorded relative paths under a chosen folder, with real symbolic links.
#include "platform/files/RecoveryPath.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Checks how Recovery::path joins a relative path to a root folder: which texts it takes, which it
// refuses, and how links on disk change the answer. Refusals are compared by message, so this
// helper turns a RecoveryError into its text and gives "accepted" when nothing is thrown; any
// other exception escapes and fails the test. The link cases build real folders and links in
// temporary directories, since the text of a path alone cannot show where it leads.
QString refusal(const QString& relative, const QUrl& root) {
    try {
        Recovery::path(relative, root);
    } catch (const RecoveryError& error) {
        return error.message();
    }
    return QStringLiteral("accepted");
}

} // namespace

TEST(RecoveryPath, JoinsValidPathsUnderTheRoot) {
    TempFolder folder;
    const QUrl root = Url::fromPath(folder.path());
    // Only a piece that is exactly "." or ".." is special, so names that merely contain dots pass.
    // None of these files exist, which must not matter.
    for (const char* relative :
         {"2024/2024-05-01/IMG_0001.JPG", "..hidden", "a..b", "...", "not/yet/there.jpg"})
        EXPECT_EQ(Recovery::path(QString::fromUtf8(relative), root),
                  Url::fromPath(folder.path() + "/" + QString::fromUtf8(relative)))
            << relative;
    // A root ending in a slash, or being just "/", must not produce a doubled separator.
    EXPECT_EQ(Recovery::path("a.jpg", Url::fromPath(folder.path() + "/")),
              Url::fromPath(folder.path() + "/a.jpg"));
    EXPECT_EQ(Recovery::path("etc/x.jpg", Url::fromPath("/")), Url::fromPath("/etc/x.jpg"));
}

TEST(RecoveryPath, RefusesEmptyDotAndDotDotPieces) {
    const QUrl root = Url::fromPath(QDir::tempPath());
    // Splitting at slashes gives "/abs/file.jpg" an empty first piece and "a/b/" an empty last
    // one.
    for (const char* relative : {"", "/abs/file.jpg", "a//b.jpg", "a/b/", "./a.jpg", "a/./b.jpg", "../x.jpg",
                                 "a/../../x.jpg", ".", ".."})
        EXPECT_EQ(refusal(QString::fromUtf8(relative), root),
                  QStringLiteral("Invalid archive path ") + QString::fromUtf8(relative) + ".")
            << relative;
}

TEST(RecoveryPath, FollowsSymbolicLinksAndRefusesThoseThatLeave) {
    TempFolder outside;
    TempFolder folder;
    // Dropping the last piece of ".../root/x" leaves ".../root", one level below the temporary
    // folder, so there is room above the root to escape into.
    const QString rootPath = folder.file("root/x").section('/', 0, -2);
    QDir().mkpath(rootPath + "/inside");
    const QUrl root = Url::fromPath(rootPath);
    const QString leaves = QStringLiteral("Archive path leaves the selected folder.");
    ASSERT_TRUE(QFile::link(outside.path(), rootPath + "/out"));
    // Relative to "inside", two steps up land in the temporary folder, just above the root.
    ASSERT_TRUE(QFile::link("../../", rootPath + "/inside/up"));
    ASSERT_TRUE(QFile::link(outside.path() + "/not-yet.jpg", rootPath + "/dangling.jpg"));
    ASSERT_TRUE(QFile::link("inside", rootPath + "/in"));
    ASSERT_TRUE(QFile::link(rootPath, rootPath + "/self"));
    // This link names itself, so it never resolves to a real place.
    ASSERT_TRUE(QFile::link("loop", rootPath + "/loop"));

    EXPECT_EQ(refusal("out/file.jpg", root), leaves);
    EXPECT_EQ(refusal("inside/up/file.jpg", root), leaves);
    EXPECT_EQ(refusal("dangling.jpg", root), leaves) << "a write would follow the link out";
    EXPECT_EQ(refusal("self", root), leaves) << "the root itself is not inside it";
    EXPECT_EQ(refusal("loop/a.jpg", root), leaves);
    // The link is followed only for the check: the result keeps "in" and is not rewritten to
    // "inside".
    EXPECT_EQ(Recovery::path("in/a.jpg", root), Url::fromPath(rootPath + "/in/a.jpg"))
        << "answer runs through the link";

    // A root given through a link accepts and refuses the same paths as the folder itself.
    ASSERT_TRUE(QFile::link(rootPath, folder.path() + "/root-link"));
    const QUrl linkedRoot = Url::fromPath(folder.path() + "/root-link");
    EXPECT_EQ(Recovery::path("in/a.jpg", linkedRoot), Url::fromPath(folder.path() + "/root-link/in/a.jpg"));
    EXPECT_EQ(refusal("out/file.jpg", linkedRoot), leaves);
}

TEST(RecoveryPath, ANameSpelledWithAnotherUnicodeFormIsAnotherFolder) {
    TempFolder folder;
    // Linux keeps both spellings as two sibling folders; a link from one into the other leaves.
    const QString precomposed = folder.path() + QString::fromUtf8("/Caf\u00e9");
    // Here é is "e" plus a combining accent (U+0301), while the other name uses the single
    // character U+00E9.
    const QString decomposed = folder.path() + QString::fromUtf8("/Cafe\u0301");
    QDir().mkpath(precomposed + "/x");
    QDir().mkpath(decomposed);
    ASSERT_TRUE(QFile::link(precomposed + "/x", decomposed + "/y"));
    // A comparison that normalised Unicode would take both folders for one and let this link
    // through.
    EXPECT_EQ(refusal("y/a.jpg", Url::fromPath(decomposed)), "Archive path leaves the selected folder.");
    EXPECT_EQ(refusal("x/a.jpg", Url::fromPath(precomposed)), "accepted");
}
