// The demonstration shoot opened as a cull under the Qt event loop: the right items and groups,
// the saved pair on disk, and picked up again unchanged.
#include "core/Url.h"
#include "cull/CullPools.h"
#include "cull/CullSession.h"
#include "selftest/Shoot.h"
#include "support/EventLoop.h"
#include "support/QtPrint.h"
#include "support/TempFiles.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

qint64 groupsOf(const CullSession& session, GroupKind kind, size_t members) {
    const auto& groups = session.groups();
    return std::count_if(groups.cbegin(), groups.cend(), [&](const MediaGroup& group) {
        return group.kind == kind && group.memberIDs.size() == members;
    });
}

} // namespace

TEST(ShootCull, TheShootOpensToReadyAndIsPickedUpAgain) {
    TempFolder folder;
    ASSERT_EQ(SelfTest::buildShoot(Url::fromPath(folder.path())), 0);
    const std::vector<QUrl> roots{Url::fromPath(folder.path())};
    const QString key = SessionStore::key(roots);
    const QString saved = SessionStore::directory() + QLatin1Char('/') + key;

    CullSession session;
    session.open(roots);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return session.phase() == CullSession::Phase::ready; }));
    CullPools::saves().waitForDone();
    EXPECT_EQ(session.items().size(), 9u);
    EXPECT_EQ(groupsOf(session, GroupKind::burst, 3), 1);
    EXPECT_EQ(groupsOf(session, GroupKind::exactDuplicate, 2), 1);
    EXPECT_EQ(session.groups().size(), 2);
    EXPECT_TRUE(QFileInfo::exists(saved + QStringLiteral(".json")));
    EXPECT_TRUE(QFileInfo::exists(saved + QStringLiteral(".prints")));

    session.close();
    session.open(roots);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return session.phase() == CullSession::Phase::ready; }));
    EXPECT_EQ(session.items().size(), 9u);
    const QString message = session.lastMessage().value_or(QString());
    EXPECT_TRUE(message.startsWith(QStringLiteral("Picked up your cull from "))) << message;
    EXPECT_FALSE(message.contains(QStringLiteral("checked"))) << message;
    // Let the drive look-up and the last save finish before the folder goes.
    CullPools::utility().waitForDone();
    CullPools::saves().waitForDone();
    EventLoop::run(50);
}
