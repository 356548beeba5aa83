// Saves of a cull run one at a time in the order they were started, and an opening of a cull
// waits for the saves of it still under way.
#include "cull/CullSaves.h"
#include "core/Url.h"
#include "cull/SessionRun.h"
#include "support/GeneratedMedia.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

TEST(CullSaves, TheSaveStartedLastIsTheOneLeftOnDisk) {
    // A large record started first and a small one right after: run side by side, the small one
    // would finish first and the large, older one would land last.
    const auto record = [](qint64 count) {
        SessionStore::Saved saved;
        saved.key = QStringLiteral("0123456789abcdef01234567");
        saved.title = QStringLiteral("order");
        saved.roots = {Url::fromPath(QStringLiteral("/shoot"))};
        saved.savedAt = QDateTime::currentDateTimeUtc();
        for (qint64 i = 0; i < count; ++i)
            saved.items.emplace_back(Url::fromPath(QStringLiteral("/shoot/%1.jpg").arg(i)),
                                     std::vector<QUrl>{}, MediaKind::photo, 10, 0, std::nullopt,
                                     saved.savedAt, std::nullopt, QUuid::createUuid());
        return saved;
    };
    for (int round = 0; round < 3; ++round) {
        auto older = CullSaves::start(record(20000), {});
        auto newer = CullSaves::start(record(1), {});
        newer.waitForFinished();
        older.waitForFinished();
        const auto loaded = SessionStore::load(QStringLiteral("0123456789abcdef01234567"));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->saved.items.size(), 1u);
    }
}

// Leaving a cull and opening it again at once, without waiting for anything in between: the save
// the leaving queued is the record the opening merges, so the latest flag is the one it shows.
TEST(CullSaves, ReopeningACullAtOnceKeepsItsLatestFlags) {
    TempFolder shoot;
    for (int i = 1; i <= 3; ++i)
        GeneratedMedia::writeJpeg(shoot.file(QStringLiteral("IMG_%1.JPG").arg(i)), QSize(160, 120), i);
    CullSession session;
    ASSERT_TRUE(SessionRun::openToReady(session, shoot.path()));
    const CullFlag flags[] = {CullFlag::pick, CullFlag::reject, CullFlag::none, CullFlag::pick,
                              CullFlag::reject};
    for (const CullFlag flag : flags) {
        SCOPED_TRACE(static_cast<int>(flag));
        SessionRun::setFlag(session, "IMG_2.JPG", flag, 3);
        session.open({Url::fromPath(shoot.path())});
        ASSERT_TRUE(EventLoop::waitUntil([&] { return session.phase() == CullSession::Phase::ready; }));
        EXPECT_EQ(SessionRun::named(session, "IMG_2.JPG").flag, flag);
        EXPECT_EQ(SessionRun::named(session, "IMG_2.JPG").rating, 3);
    }
    SessionRun::drain();
}
