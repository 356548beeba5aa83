// A library whose lock cannot be taken is refused with what to do, never opened unlocked and never
// swapped for a temporary catalog the user would not notice.
#include "CatalogFixture.h"

#include "core/Errors.h"
#include "support/Fifos.h"
#include "support/Privileges.h"

#include <QDir>
#include <QFile>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(CatalogLock, AnUnusableLockFileStopsTheOpeningWithWhatToDo) {
    const struct {
        const char* name;
        std::function<void(const QString&)> plant;
        const char* says;
    } cases[] = {
        {"named pipe", [](const QString& lock) { makeFifo(lock); }, "is a named pipe, not a regular file"},
        {"folder", [](const QString& lock) { QDir().mkpath(lock); }, "is a folder, not a regular file"},
        {"link", [](const QString& lock) { QFile::link(lock + "-elsewhere", lock); },
         "is a symbolic link, not a regular file"},
        // As a launch under another user (sudo) leaves it: this user may not open it, but may
        // remove it from their own folder.
        {"another user's file",
         [](const QString& lock) {
             QFile(lock).open(QIODevice::WriteOnly);
             const QByteArray name = QFile::encodeName(lock);
             ASSERT_EQ(::chown(name.constData(), 65534, 65534), 0);
             ASSERT_EQ(::chmod(name.constData(), 0600), 0);
         },
         "cannot be opened for writing (Permission denied). It probably belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString library = folder.path() + "/Brindlow";
        QDir().mkpath(library);
        const QString database = library + "/Catalog.sqlite";
        const QString lock = database + "-lock";
        c.plant(lock);
        const QString fallback = folder.path() + "/private/Brindlow-fallback.sqlite";

        std::optional<BrindlowError> refused;
        const auto open = [&] {
            try {
                Catalog::openWithFallback(Url::fromPath(database), Url::fromPath(fallback));
            } catch (const BrindlowError& error) {
                refused = error;
            }
        };
        // As the user who owns the folder meets it: without root's overrides of file permissions.
        EXPECT_TRUE(finishesWithoutBlocking({lock}, [&] { runWithoutFileOverrides(open); }));
        if (!refused) {
            ADD_FAILURE() << "opened";
            continue;
        }
        EXPECT_EQ(refused->domain(), "Brindlow.Catalog");
        EXPECT_EQ(refused->code(), Catalog::lockUnusable) << refused->message().toStdString();
        EXPECT_TRUE(refused->message().startsWith("The library's lock file " + lock + " " + c.says))
            << refused->message().toStdString();
        EXPECT_TRUE(refused->message().endsWith("then start Brindlow again."));
        EXPECT_FALSE(QFile::exists(database)) << "the library was opened without its lock";
        EXPECT_FALSE(QFile::exists(fallback)) << "went on on a temporary catalog";
    }
}

} // namespace
