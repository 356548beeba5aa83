// Saves of a cull run one at a time in the order they were started.
#include "cull/CullSaves.h"
#include "core/Url.h"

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
