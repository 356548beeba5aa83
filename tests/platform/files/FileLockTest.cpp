// The lock file of a library: held open for writing, never waited on, and refused in words when
// what stands at its path cannot serve.
#include "platform/files/FileLock.h"

#include "support/Fifos.h"
#include "support/Privileges.h"
#include "support/QtPrint.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The descriptors of this process open on `path`, found through /proc.
std::vector<int> descriptorsOn(const QString& path) {
    std::vector<int> found;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    for (const QString& entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files)) {
        const QString target = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + entry);
        if (target == canonical) found.push_back(entry.toInt());
    }
    return found;
}

// What NFS does in place of flock(): a write lock on the whole file through fcntl(), which the
// kernel grants only on a descriptor open for writing (EBADF otherwise). 0 or the errno.
int wholeFileWriteLock(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &whole) != 0) return errno;
    whole.l_type = F_UNLCK;
    ::fcntl(fd, F_SETLK, &whole);
    return 0;
}

// Whether another process finds `path` locked.
bool lockedForOthers(const QString& path) {
    QProcess probe;
    probe.start(QStringLiteral("flock"), {QStringLiteral("-n"), QStringLiteral("-E"), QStringLiteral("75"),
                                          path, QStringLiteral("true")});
    return probe.waitForFinished(10'000) && probe.exitCode() == 75;
}

void makeSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    ASSERT_LT(size_t(name.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// Another user's file, mode 0600, as a launch with sudo leaves it.
QString othersFile(const TempFolder& folder, const QString& name) {
    const QString path = folder.write(name, {});
    const QByteArray encoded = QFile::encodeName(path);
    if (::chown(encoded.constData(), 65534, 65534) != 0 || ::chmod(encoded.constData(), 0600) != 0) return {};
    return path;
}

TEST(FileLock, ALockFileIsHeldOpenForWritingSoAWholeFileWriteLockWorksOnIt) {
    TempFolder folder;
    const QString held = folder.path() + "/Catalog.sqlite-lock";
    const std::shared_ptr<const FileLock> lock = FileLock::holdForProcess(held);
    ASSERT_TRUE(lock);
    const std::vector<int> heldFds = descriptorsOn(held);
    ASSERT_EQ(heldFds.size(), 1u);
    EXPECT_EQ(wholeFileWriteLock(heldFds.front()), 0) << "a network share would refuse this lock";

    const QString tried = folder.write("staging-lock", {});
    const std::optional<FileLock> other = FileLock::tryLock(tried, FileLock::Create::No);
    ASSERT_TRUE(other);
    const std::vector<int> triedFds = descriptorsOn(tried);
    ASSERT_EQ(triedFds.size(), 1u);
    EXPECT_EQ(wholeFileWriteLock(triedFds.front()), 0);
}

// Each case fails at once with what stood there; none blocks, none is followed or replaced.
TEST(FileLock, WhatCannotServeAsALockFileIsRefusedWithoutWaiting) {
    TempFolder folder;
    const QString target = folder.write("target", "keep");
    const struct {
        const char* name;
        std::function<QString(const QString&)> plant;
        FileLock::Refusal refusal;
        const char* text;
    } cases[] = {
        {"named pipe", [](const QString& path) { return makeFifo(path); }, FileLock::Refusal::notAFile,
         "Is a named pipe, not a regular file"},
        {"folder",
         [](const QString& path) {
             QDir().mkpath(path);
             return path;
         },
         FileLock::Refusal::notAFile, "Is a folder, not a regular file"},
        {"link to a file",
         [&](const QString& path) {
             QFile::link(target, path);
             return path;
         },
         FileLock::Refusal::notAFile, "Is a symbolic link, not a regular file"},
        {"dangling link",
         [&](const QString& path) {
             QFile::link(folder.path() + "/nowhere", path);
             return path;
         },
         FileLock::Refusal::notAFile, "Is a symbolic link, not a regular file"},
        {"socket",
         [](const QString& path) {
             makeSocket(path);
             return path;
         },
         FileLock::Refusal::notAFile, "Is a socket, not a regular file"},
        {"missing folder", [&](const QString&) { return folder.path() + "/none/Catalog.sqlite-lock"; },
         FileLock::Refusal::missing, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.plant(folder.path() + "/" + c.name + "-lock");
        std::optional<FileLock::Error> refused;
        EXPECT_TRUE(finishesWithoutBlocking({path}, [&] {
            try {
                FileLock::holdForProcess(path);
            } catch (const FileLock::Error& error) {
                refused = error;
            }
        }));
        if (!refused) {
            ADD_FAILURE() << "taken";
            continue;
        }
        EXPECT_EQ(refused->refusal(), c.refusal);
        EXPECT_EQ(refused->message(), path + ": " + c.text);
    }
    EXPECT_EQ(QFile(target).size(), 4) << "a link was followed";

    // A folder serves tryLock(), which locks staging folders.
    const QString staging = folder.path() + "/folder-lock";
    EXPECT_TRUE(FileLock::tryLock(staging, FileLock::Create::No));
}

// Root-owned leftovers of a launch with sudo, and folders the user may not write, as the user
// meets them.
TEST(FileLock, PermissionsDecideBetweenAReadOnlyLockAndARefusal) {
    TempFolder folder;
    const QString others = othersFile(folder, "others-lock");
    ASSERT_FALSE(others.isEmpty()) << "cannot give a file to another user";

    // Read-only for this user: the lock file it may read is locked read-only; without one there is
    // nothing to lock with, and nothing the user could change either.
    const QString readOnly = folder.path() + "/read-only";
    QDir().mkpath(readOnly);
    const QString present = othersFile(folder, "read-only/present-lock");
    ::chmod(QFile::encodeName(present).constData(), 0644);
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0555), 0);

    runWithoutFileOverrides([&] {
        try {
            FileLock::holdForProcess(others);
            ADD_FAILURE() << "locked another user's file it may not write";
        } catch (const FileLock::Error& error) {
            EXPECT_EQ(error.refusal(), FileLock::Refusal::notOpenable);
            EXPECT_EQ(error.errorNumber(), EACCES);
        }

        const std::shared_ptr<const FileLock> lock = FileLock::holdForProcess(present);
        ASSERT_TRUE(lock);
        EXPECT_TRUE(lockedForOthers(present));

        try {
            FileLock::holdForProcess(readOnly + "/absent-lock");
            ADD_FAILURE() << "made a lock file in a read-only folder";
        } catch (const FileLock::Error& error) {
            EXPECT_EQ(error.refusal(), FileLock::Refusal::readOnlyFolder);
        }
    });
    EXPECT_FALSE(QFile::exists(readOnly + "/absent-lock"));
}

} // namespace
