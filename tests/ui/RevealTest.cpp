// Showing an item with its companions: one request to the file manager naming every file, over a
// real (private) D-Bus session bus.
#include "platform/desktop/Workspace.h"

#include "support/EventLoop.h"
#include "support/FileManagerBus.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <optional>

TEST(Reveal, AnItemAndItsCompanionsGoInOneShowItemsCall) {
    QString whyNot;
    FileManagerBus* bus = FileManagerBus::shared(&whyNot);
    if (!bus) GTEST_SKIP() << whyNot.toStdString();
    bus->clear();

    TempFolder folder;
    const QStringList files = {folder.write(QStringLiteral("Card #1/IMG_0001.HEIC"), "x"),
                               folder.write(QStringLiteral("Card #1/IMG_0001.MOV"), "x"),
                               folder.write(QStringLiteral("Card #1/IMG_0001.xmp"), "x")};
    std::optional<Workspace::Revealed> result;
    Workspace::reveal(files, [&](Workspace::Revealed how) { result = how; });
    ASSERT_TRUE(EventLoop::waitUntil([&] { return result.has_value(); }, 30));
    EXPECT_EQ(result, Workspace::Revealed::InFileManager);
    ASSERT_EQ(bus->fileManager().calls.size(), 1u);
    QStringList uris;
    for (const QString& file : files)
        uris << QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    EXPECT_EQ(bus->fileManager().calls.front(), uris);

    // Nothing to show: no request at all.
    result.reset();
    Workspace::reveal(QStringList{}, [&](Workspace::Revealed how) { result = how; });
    EXPECT_EQ(result, Workspace::Revealed::Failed);
    EXPECT_EQ(bus->fileManager().calls.size(), 1u);
}
