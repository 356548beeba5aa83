// Shrinking a cull's videos through the session, under the event loop: which items go to the
// shrinker, the progress the session shows, the summary it ends with, cancelling one run or several,
// and a cull left exactly as it was.
#include "cull/CullSession.h"

#include "ShrinkClips.h"

#include "media/ByteFormat.h"
#include "support/EventLoop.h"
#include "support/Interfering.h"
#include "support/QtPrint.h"
#include "support/TempFiles.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

using namespace ShrinkClips;

namespace {

const QString refusal =
    QStringLiteral("Videos from the Photos library can't be shrunk in place — archive them instead.");
const QString untouched = QStringLiteral(
    "The smaller copies are next to the originals as “(HEVC).mov”; the originals are untouched.");

// What a shrink may not change.
struct CullState {
    std::vector<MediaItem> items;
    CullGroups groups;
    CullCounts counts;
    std::vector<QUuid> visible;
    CullSession::Phase phase;
    qint64 saves;
    size_t undoEntries;

    explicit CullState(const CullSession& s)
        : items(s.items()), groups(s.groups()), counts(s.counts()), visible(s.visible()), phase(s.phase()),
          saves(s.saveRequestCount()), undoEntries(s.undoStack().size()) {}
    bool operator==(const CullState&) const = default;
};

// A cull of clips made in a temporary folder, with every message and progress the session publishes.
class ShrinkingCull {
public:
    TempFolder folder;
    std::vector<MediaItem> items;
    std::unique_ptr<CullSession> session;
    QStringList messages;
    std::vector<std::optional<ShrinkProgress>> progress;

    QUuid add(MediaItem item, const QString& name) {
        item.name = name;
        items.push_back(item);
        return item.id;
    }
    // A lossless clip, which every HEVC copy beats.
    QUuid losslessVideo(const QString& name, double seconds = 1) {
        EXPECT_TRUE(writeLossless(folder.file(name), seconds)) << name.toStdString();
        return add(video(folder.file(name)), name);
    }
    QUuid hvc1Video(const QString& name) {
        EXPECT_TRUE(ffmpeg(pattern + hevc + QStringList{"-tag:v", "hvc1", folder.file(name)}));
        return add(video(folder.file(name)), name);
    }
    QUuid unreadableVideo(const QString& name) {
        return add(video(folder.write(name, QByteArray(4096, 'x'))), name);
    }
    QUuid photo(const QString& name) {
        MediaItem item = video(folder.file(name), 1000);
        item.kind = MediaKind::photo;
        return add(item, name);
    }
    QUuid libraryVideo(const QString& name) {
        MediaItem item = video(folder.file(name), 1000);
        item.url = QUrl(QStringLiteral("photos-asset://asset?id=") + name);
        item.photosID = name;
        return add(item, name);
    }

    void open() {
        session = std::make_unique<CullSession>();
        session->install(items, {}, false);
        QObject::connect(session.get(), &CullSession::lastMessageChanged, session.get(),
                         [this] { messages << session->lastMessage().value_or(QString()); });
        QObject::connect(session.get(), &CullSession::shrinkProgressChanged, session.get(),
                         [this] { progress.push_back(session->shrinkProgress()); });
    }
    bool waitForMessages(qsizetype count) {
        return EventLoop::waitUntil([&] { return messages.size() >= count; });
    }
    // The recorded size of the videos named less the size of their copies.
    qint64 saved(const QStringList& names) const {
        qint64 bytes = 0;
        for (const QString& name : names) {
            bytes += QFileInfo(folder.file(name)).size();
            bytes -= QFileInfo(folder.file(QFileInfo(name).completeBaseName() + " (HEVC).mov")).size();
        }
        return bytes;
    }
};

// Lets a test hold a shrink run inside a file move until it is released.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool reached() {
        const std::lock_guard lock(mutex_);
        return reached_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool open_ = false;
};

} // namespace

// Whatever the reason nothing qualifies, only the refusal is set: no run starts, no progress shows,
// nothing is written.
TEST(CullShrinking, WithoutFileVideosOnlyTheRefusalIsSet) {
    ShrinkingCull cull;
    const QUuid photo = cull.photo("a.jpg");
    const QUuid library = cull.libraryVideo("L0001");
    cull.open();
    const QUuid stranger = QUuid::createUuid(); // not in the cull
    const auto before = namesIn(cull.folder.path());
    const CullState state(*cull.session);

    const std::vector<std::vector<QUuid>> selections = {{}, {photo}, {library}, {photo, library}, {stranger}};
    for (const std::vector<QUuid>& ids : selections) {
        cull.session->setLastMessage(std::nullopt);
        cull.session->shrinkVideos(ids);
        EXPECT_EQ(cull.session->lastMessage(), refusal) << ids.size();
    }
    EXPECT_TRUE(cull.progress.empty());
    EXPECT_EQ(cull.session->shrinkProgress(), std::nullopt);
    EXPECT_EQ(namesIn(cull.folder.path()), before);
    EXPECT_TRUE(CullState(*cull.session) == state);
}

// Only file videos go to the shrinker, in the order asked; the summary counts what it did, with the
// skipped and failed pieces only when there are any; the cull is left as it was.
TEST(CullShrinking, ShrinksTheFileVideosAndSummarisesTheOutcome) {
    SKIP_WITHOUT_FFMPEG();
    struct Case {
        const char* what;
        std::function<std::vector<QUuid>(ShrinkingCull&)> make;
        std::function<QString(const ShrinkingCull&)> message;
        qint64 videos;
    };
    const Case cases[] = {
        {"two file videos among photos and library videos",
         [](ShrinkingCull& c) {
             return std::vector<QUuid>{c.photo("a.jpg"), c.losslessVideo("one.mov"), c.libraryVideo("L1"),
                                       c.losslessVideo("two.mp4"), c.photo("b.heic")};
         },
         [](const ShrinkingCull& c) {
             return "Shrank 2 videos, saving " + ByteFormat::string(c.saved({"one.mov", "two.mp4"})) + ". " +
                    untouched;
         },
         2},
        {"one kept, one already HEVC",
         [](ShrinkingCull& c) {
             return std::vector<QUuid>{c.hvc1Video("tagged.mov"), c.losslessVideo("kept.mov")};
         },
         [](const ShrinkingCull& c) {
             return "Shrank 1 videos, saving " + ByteFormat::string(c.saved({"kept.mov"})) + ". " +
                    untouched + " 1 were already HEVC or wouldn't get smaller.";
         },
         2},
        {"one that cannot be converted",
         [](ShrinkingCull& c) { return std::vector<QUuid>{c.unreadableVideo("junk.mov")}; },
         [](const ShrinkingCull&) {
             return "Shrank 0 videos, saving 0 bytes. " + untouched + " 1 couldn't be converted.";
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShrinkingCull cull;
        const std::vector<QUuid> ids = c.make(cull);
        cull.open();
        const CullState state(*cull.session);

        cull.session->shrinkVideos(ids);
        EXPECT_EQ(cull.session->shrinkProgress(), (ShrinkProgress{0, c.videos, 0}));
        ASSERT_TRUE(cull.waitForMessages(1));

        EXPECT_EQ(cull.messages, QStringList{c.message(cull)});
        EXPECT_EQ(cull.session->shrinkProgress(), std::nullopt);
        ASSERT_GE(cull.progress.size(), 2u);
        EXPECT_EQ(cull.progress.back(), std::nullopt);
        for (size_t i = 0; i + 1 < cull.progress.size(); ++i) {
            const ShrinkProgress& p = *cull.progress[i];
            EXPECT_EQ(p.total, c.videos);
            EXPECT_TRUE(p.index >= 0 && p.index < c.videos && p.fraction >= 0 && p.fraction <= 1)
                << p.index << " " << p.fraction;
        }
        EXPECT_TRUE(CullState(*cull.session) == state);
    }
}

// Cancelled before its first export begins: nothing is converted or written, the summary has no
// further pieces, and the next run starts afresh. Should the pool start the run before the cancel,
// the first export is long enough for the poller to stop it, which records nothing either.
TEST(CullShrinking, CancellingRightAfterTheStartConvertsNothing) {
    SKIP_WITHOUT_FFMPEG();
    ShrinkingCull cull;
    const std::vector<QUuid> three = {cull.losslessVideo("one.mov", 30), cull.losslessVideo("two.mov"),
                                      cull.losslessVideo("three.mov")};
    const QUuid later = cull.losslessVideo("later.mov");
    cull.open();
    const auto before = namesIn(cull.folder.path());

    cull.session->shrinkVideos(three);
    cull.session->cancelShrink();
    ASSERT_TRUE(cull.waitForMessages(1));
    EXPECT_EQ(cull.messages[0], "Shrank 0 videos, saving 0 bytes. " + untouched);
    EXPECT_EQ(cull.session->shrinkProgress(), std::nullopt);
    EXPECT_EQ(namesIn(cull.folder.path()), before);

    cull.session->shrinkVideos({later});
    ASSERT_TRUE(cull.waitForMessages(2));
    EXPECT_TRUE(cull.messages[1].startsWith("Shrank 1 videos")) << cull.messages[1].toStdString();
}

// Two runs at once: the older is held just as its first copy is about to be named, while the newer
// one finishes. The progress must stay while the older still runs, and a cancel must reach the older
// run too, not only the newer one whose token replaced it: its first copy, already made, is kept
// and its other two videos are never started.
TEST(CullShrinking, CancelReachesEveryRunAndProgressStaysUntilTheLastEnds) {
    SKIP_WITHOUT_FFMPEG();
    ShrinkingCull cull;
    const std::vector<QUuid> older = {cull.losslessVideo("a1.mov"), cull.losslessVideo("a2.mov"),
                                      cull.losslessVideo("a3.mov")};
    const QUuid photo = cull.photo("p.jpg");
    const QUuid newer = cull.losslessVideo("b1.mov");
    cull.open();
    const QString held = cull.folder.file("a1 (HEVC).mov");
    Gate gate;
    const Interfering seam({.beforeRename = [&](const QString& target) {
        if (target == held) gate.wait();
    }});
    // However the test ends, no run may still be inside the seam when it is cleared.
    const auto settle = qScopeGuard([&] {
        gate.open();
        EventLoop::waitUntil([&] { return !cull.session->shrinkProgress(); });
    });

    cull.session->shrinkVideos(older);
    cull.session->shrinkVideos({newer});
    ASSERT_TRUE(cull.waitForMessages(1));
    ASSERT_TRUE(EventLoop::waitUntil([&] { return gate.reached(); }));
    EXPECT_TRUE(cull.messages[0].startsWith("Shrank 1 videos")) << cull.messages[0].toStdString();
    EXPECT_TRUE(cull.session->shrinkProgress().has_value());

    // A refused request leaves the running progress alone.
    const std::optional<ShrinkProgress> running = cull.session->shrinkProgress();
    cull.session->shrinkVideos({photo});
    EXPECT_EQ(cull.messages.back(), refusal);
    EXPECT_EQ(cull.session->shrinkProgress(), running);

    cull.session->cancelShrink();
    gate.open();
    ASSERT_TRUE(cull.waitForMessages(3));
    EXPECT_EQ(cull.messages[2],
              "Shrank 1 videos, saving " + ByteFormat::string(cull.saved({"a1.mov"})) + ". " + untouched);
    EXPECT_EQ(cull.session->shrinkProgress(), std::nullopt);
    EXPECT_EQ(namesIn(cull.folder.path()), (std::set<std::string>{"a1.mov", "a2.mov", "a3.mov", "b1.mov",
                                                                  "a1 (HEVC).mov", "b1 (HEVC).mov"}));
}
