// Folders for passing files that no other user can reach.
#include "platform/files/PrivateFolder.h"

#include "core/Errors.h"
#include "support/Fifos.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks where PrivateFolder::make puts its folder: inside the runtime folder when that is a real
// directory of this user with mode 0700, otherwise under a fresh name in the temporary folder.
// Both are built inside one TempFolder and passed as arguments, so the user's real folders play no
// part. statusOf uses lstat, so a symbolic link is judged as a link and not as its target. A path
// that does not exist leaves the status zeroed, which isPrivate answers with false.
struct stat statusOf(const QString& path) {
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

bool isPrivate(const QString& path) {
    const struct stat status = statusOf(path);
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 0777) == 0700;
}

TEST(PrivateFolder, TheRuntimeFolderServesOnlyWhenItIsThisUsersAlone) {
    TempFolder folder;
    const QString temporary = folder.path() + "/tmp";
    QDir().mkpath(temporary);
    // What another user might have left in the shared temporary folder does not matter.
    makeFifo(temporary + "/Brindlow");

    const auto runtime = [&](const QString& name, mode_t mode) {
        const QString path = folder.path() + "/" + name;
        // The mode is set afterwards with chmod because a mode given at creation would be cut by
        // the umask.
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    };
    const QString good = runtime("good", 0700);
    const QString open = runtime("open", 0755);
    const QString others = runtime("others", 0700);
    // Giving a folder to another user takes root's rights, so without them the test stops here.
    ASSERT_EQ(::chown(QFile::encodeName(others).constData(), 65534, 65534), 0);
    const QString linked = folder.path() + "/linked";
    QFile::link(good, linked);
    const QString planted = runtime("planted", 0700);
    QFile(planted + "/Brindlow").open(QIODevice::WriteOnly); // a file where the folder goes
    const QString plantedOpen = runtime("plantedOpen", 0700);
    // The runtime folder itself passes here; only the entry already inside it, open to everybody,
    // must cause the refusal.
    runtime("plantedOpen/Brindlow", 0777);

    EXPECT_EQ(PrivateFolder::make("Brindlow", good, temporary), good + "/Brindlow");
    EXPECT_TRUE(isPrivate(good + "/Brindlow"));
    EXPECT_EQ(PrivateFolder::make("Brindlow", good, temporary), good + "/Brindlow") << "the same one again";

    QStringList fresh;
    for (const QString& refused : {QString(), QStringLiteral("relative"), open, others, linked, planted,
                                   plantedOpen, folder.path() + "/missing"}) {
        SCOPED_TRACE(refused.toStdString());
        const QString made = PrivateFolder::make("Brindlow", refused, temporary);
        EXPECT_TRUE(made.startsWith(temporary + "/Brindlow-")) << made.toStdString();
        EXPECT_TRUE(isPrivate(made));
        EXPECT_FALSE(fresh.contains(made)) << "made fresh each time";
        fresh << made;
    }
    EXPECT_TRUE(S_ISFIFO(statusOf(temporary + "/Brindlow").st_mode));
    EXPECT_EQ(statusOf(plantedOpen + "/Brindlow").st_mode & 0777, 0777u) << "another's folder was changed";

    EXPECT_THROW(PrivateFolder::make("Brindlow", QString(), folder.path() + "/no/such"), FileSystemError);
}

} // namespace
