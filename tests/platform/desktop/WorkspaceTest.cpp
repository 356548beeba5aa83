// Showing a file in the file manager: the D-Bus request a file manager receives, and the fallback
// when none answers. Runs on a private session bus so no desktop is touched.
#include "platform/desktop/Workspace.h"

#include "support/EventLoop.h"
#include "support/FileManagerBus.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

std::optional<Workspace::Revealed> revealAndWait(const QString& path) {
    std::optional<Workspace::Revealed> result;
    Workspace::reveal(path, [&](Workspace::Revealed how) { result = how; });
    EventLoop::waitUntil([&] { return result.has_value(); }, 30);
    return result;
}

} // namespace

TEST(Workspace, RevealAsksTheFileManagerOverDBusElseOpensTheFolder) {
    QString whyNot;
    FileManagerBus* bus = FileManagerBus::shared(&whyNot);
    if (!bus) GTEST_SKIP() << whyNot.toStdString();
    bus->clear();

    TempFolder folder;
    const QString photo = folder.write(QStringLiteral("Trip 2024/a #1.jpg"), "x");
    EXPECT_EQ(revealAndWait(photo), Workspace::Revealed::InFileManager);
    EXPECT_EQ(bus->shown(), QStringList{QUrl::fromLocalFile(photo).toString(QUrl::FullyEncoded)});

    // With no file manager on the bus the request fails and the folder is opened instead (which
    // without a desktop may fail too); the file manager is never credited.
    bus->setFileManagerPresent(false);
    const std::optional<Workspace::Revealed> fallback = revealAndWait(photo);
    bus->setFileManagerPresent(true);
    ASSERT_TRUE(fallback);
    EXPECT_NE(*fallback, Workspace::Revealed::InFileManager);
    EXPECT_EQ(bus->shown().size(), 1);
}
