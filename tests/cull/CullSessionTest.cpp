// The cull session's state: initial values, title, lookups, installing items and publishing changes.
#include "cull/CullSession.h"
#include "support/EventLoop.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

// Reaches the working state that only the session's operations change, to set up states those
// operations leave behind between two steps.
struct CullSessionProbe {
    // The references lead straight into the session, so a write through them fires no signal and
    // updates neither the index nor the counts. A test has to call rebuildVisible(), setFilter()
    // or install() afterwards for the change to be published.
    static std::vector<MediaItem>& items(CullSession& session) { return session.items_; }
    static std::vector<QUuid>& ordered(CullSession& session) { return session.ordered_; }
};

namespace {

// A fixed moment in UTC, so that no result depends on the clock or the time zone of the machine.
const QDateTime base = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// The moment given becomes the capture date, while the file date is `base` for each shot; order in
// the tests therefore comes from the capture date. Each call gives the item an id of its own, even
// for a path already used.
MediaItem shot(const char* path, qint64 secondsAfterBase, qint64 fileSize = 100) {
    return MediaItem(QUrl::fromLocalFile(QString::fromUtf8(path)), {}, MediaKind::photo, fileSize, 0,
                     base.addSecs(secondsAfterBase), base, std::nullopt);
}

// Enters the new group's id into the items themselves, which is why it takes pointers. It has to
// be called before install(), which is given copies: an item copied earlier would not know its
// group. The members keep the order of the list, which need not be that of their dates.
MediaGroup groupOf(GroupKind kind, std::vector<MediaItem*> members, QUuid id = QUuid::createUuid()) {
    MediaGroup group{id, kind, {}, std::nullopt};
    for (MediaItem* member : members) {
        group.memberIDs.push_back(member->id);
        member->groupID = group.id;
    }
    return group;
}

std::vector<QUuid> idsOf(const std::vector<MediaItem>& items) {
    std::vector<QUuid> ids;
    for (const MediaItem& item : items)
        ids.push_back(item.id);
    return ids;
}

// Names of the session's signals in the order they fire.
struct SignalLog {
    std::vector<QString> fired;

    // Handlers are called inside the signal, so `fired` holds the true order. They keep a pointer
    // to this log, which must therefore stay in place, uncopied, while the session can still fire.
    explicit SignalLog(CullSession& session) {
        const auto watch = [&](void (CullSession::*signal)(), const char* name) {
            QObject::connect(&session, signal, [this, name] { fired.push_back(QString::fromLatin1(name)); });
        };
        watch(&CullSession::itemsChanged, "items");
        watch(&CullSession::groupsChanged, "groups");
        watch(&CullSession::countsChanged, "counts");
        watch(&CullSession::rejectBytesChanged, "rejectBytes");
        watch(&CullSession::keeperBytesChanged, "keeperBytes");
        watch(&CullSession::visibleChanged, "visible");
        watch(&CullSession::filterChanged, "filter");
        watch(&CullSession::selectionChanged, "selection");
        watch(&CullSession::phaseChanged, "phase");
        watch(&CullSession::rootsChanged, "roots");
        watch(&CullSession::photosScopeChanged, "photosScope");
        watch(&CullSession::titleChanged, "title");
        watch(&CullSession::markedChanged, "marked");
        watch(&CullSession::compareIDsChanged, "compareIDs");
    }
    // Hands over the names so far and leaves the list empty, so each check sees just the signals
    // fired since the one before.
    std::vector<QString> take() { return std::exchange(fired, {}); }
};

using Names = std::vector<QString>;

} // namespace

TEST(CullSession, StartsWithNoCullOpen) {
    CullSession session;
    EXPECT_EQ(session.phase(), CullSession::Phase::idle);
    EXPECT_FALSE(session.isBusy());
    EXPECT_EQ(session.progressDone(), 0);
    EXPECT_EQ(session.progressTotal(), 0);
    EXPECT_TRUE(session.statusText().isEmpty());
    EXPECT_TRUE(session.items().empty());
    EXPECT_TRUE(session.groups().isEmpty());
    EXPECT_TRUE(session.visible().empty());
    EXPECT_TRUE(session.counts().empty());
    EXPECT_EQ(session.rejectBytes(), 0);
    EXPECT_EQ(session.keeperBytes(), 0);
    EXPECT_EQ(session.filter(), CullFilter::all);
    EXPECT_EQ(session.selection(), std::nullopt);
    EXPECT_TRUE(session.marked().isEmpty());
    EXPECT_TRUE(session.compareIDs().empty());
    EXPECT_TRUE(session.roots().empty());
    EXPECT_EQ(session.photosScope(), std::nullopt);
    EXPECT_EQ(session.thumbSize(), 170);
    // Compared with the stored settings and not with the defaults, as a session starts from what
    // the user saved.
    EXPECT_EQ(session.settings(), CullSettings::load());
    EXPECT_EQ(session.lastMessage(), std::nullopt);
    EXPECT_FALSE(session.showSpaceSummary());
    EXPECT_EQ(session.shrinkProgress(), std::nullopt);
    EXPECT_EQ(session.sessionKey(), std::nullopt);
    EXPECT_TRUE(session.ordered().empty());
    EXPECT_TRUE(session.index().isEmpty());
    EXPECT_TRUE(session.featurePrints().isEmpty());
    EXPECT_FALSE(session.token().isCancelled());
    EXPECT_FALSE(session.shrinkToken().isCancelled());
    EXPECT_EQ(session.title(), QStringLiteral("0 folders"));
}

TEST(CullSession, ListsTheEightNewestSavedCulls) {
    QDir(SessionStore::directory()).removeRecursively();
    const auto saveCull = [](int number) {
        SessionStore::Saved saved;
        saved.key = QStringLiteral("cull%1").arg(number);
        saved.title = QStringLiteral("Shoot %1").arg(number);
        saved.roots = {QUrl::fromLocalFile(QStringLiteral("/shoot"))};
        saved.items = {shot("/shoot/a.jpg", number)};
        saved.savedAt = base.addSecs(number);
        SessionStore::save(saved, {});
        // The file's modification time is set to the same moment as `savedAt`. Files written one
        // right after the other would otherwise carry nearly equal times, and the order from
        // newest to oldest could be uncertain.
        QFile file(SessionStore::directory() + QStringLiteral("/cull%1.json").arg(number));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(base.addSecs(number), QFileDevice::FileModificationTime));
    };
    const auto keysOf = [](const std::vector<SessionStore::Summary>& summaries) {
        QStringList keys;
        for (const SessionStore::Summary& summary : summaries)
            keys << summary.key;
        return keys;
    };
    for (int number = 1; number <= 9; ++number)
        saveCull(number);

    CullSession session;
    // Nine culls are saved and eight are listed, so cull1, the oldest, drops out. The list is
    // asked for before the event loop has run, so it has to be complete at that first call.
    EXPECT_EQ(keysOf(session.recentSessions()),
              (QStringList{"cull9", "cull8", "cull7", "cull6", "cull5", "cull4", "cull3", "cull2"}));
    EXPECT_EQ(session.recentSessions(), SessionStore::recent(8));

    int announced = 0;
    QObject::connect(&session, &CullSession::recentSessionsChanged, [&] { ++announced; });
    // Nothing on disk has changed, so a refresh must stay silent; the tenth cull then changes the
    // list and is announced once.
    session.refreshRecentSessions();
    EXPECT_EQ(announced, 0);
    saveCull(10);
    session.refreshRecentSessions();
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(keysOf(session.recentSessions()).first(), QStringLiteral("cull10"));
    EXPECT_EQ(session.recentSessions().size(), 8u);
    QDir(SessionStore::directory()).removeRecursively();
}

TEST(CullSession, ListsTheSavedCullsAfterItIsMadeAndAnnouncesThem) {
    QDir(SessionStore::directory()).removeRecursively();
    SessionStore::Saved saved;
    saved.key = QStringLiteral("later");
    saved.title = QStringLiteral("Later");
    saved.roots = {QUrl::fromLocalFile(QStringLiteral("/shoot"))};
    saved.items = {shot("/shoot/a.jpg", 1)};
    saved.savedAt = base;
    SessionStore::save(saved, {});

    // Read in the constructor the list would be there already, and nothing would be announced.
    CullSession session;
    int announced = 0;
    QObject::connect(&session, &CullSession::recentSessionsChanged, [&] { ++announced; });
    ASSERT_TRUE(EventLoop::waitUntil([&] { return announced > 0; }));
    EXPECT_EQ(announced, 1);
    ASSERT_EQ(session.recentSessions().size(), 1u);
    EXPECT_EQ(session.recentSessions()[0].key, QStringLiteral("later"));
    QDir(SessionStore::directory()).removeRecursively();
}

TEST(CullSession, ReadsTheUsersSavedSettings) {
    CullSettings stored;
    stored.blurThreshold = 55;
    stored.autoAdvance = false;
    stored.save();
    CullSession session;
    EXPECT_EQ(session.settings(), stored);
    // Puts the defaults back, since the settings outlive the session and later tests would load
    // them.
    CullSettings{}.save();
}

TEST(CullSession, EachSessionHasItsOwnTokens) {
    CullSession first, second;
    // The cancel goes through what one call of token() returns and is seen through what the next
    // returns, so both must share one state. The shrink token and the other session's token have
    // states of their own.
    first.token().cancel();
    EXPECT_TRUE(first.token().isCancelled());
    EXPECT_FALSE(first.shrinkToken().isCancelled());
    EXPECT_FALSE(second.token().isCancelled());
}

TEST(CullSession, BusyInEveryPhaseButIdleAndReady) {
    using P = CullSession::Phase;
    const std::pair<P, bool> table[] = {{P::idle, false},     {P::scanning, true}, {P::reading, true},
                                        {P::analyzing, true}, {P::grouping, true}, {P::ready, false},
                                        {P::applying, true}};
    CullSession session;
    for (const auto& [phase, busy] : table) {
        session.setPhase(phase);
        EXPECT_EQ(session.isBusy(), busy) << int(phase);
        // The property is looked up by its name at run time, so the compiler would not notice a
        // wrong name or a reader of some other value.
        EXPECT_EQ(session.property("isBusy").toBool(), busy) << int(phase);
    }
}

TEST(CullSession, TitleFromScopeElseRootsElseFolderCount) {
    PhotosSource::Scope album;
    album.albumID = QStringLiteral("A1");
    album.albumName = QStringLiteral("Summer");
    const QUrl one = QUrl::fromLocalFile(QStringLiteral("/photos/Trip 2026"));
    const QUrl two = QUrl::fromLocalFile(QStringLiteral("/photos/Other"));
    // A scope wins over roots; a single root gives the last part of its path, decoded and without
    // the trailing slash; otherwise the roots are counted. The count takes the list as it is:
    // {one, two, one} gives 3 although one folder is named twice.
    const struct {
        const char* what;
        std::vector<QUrl> roots;
        std::optional<PhotosSource::Scope> scope;
        QString expected;
    } cases[] = {
        {"no roots", {}, std::nullopt, QStringLiteral("0 folders")},
        {"one root", {one}, std::nullopt, QStringLiteral("Trip 2026")},
        {"one root with a trailing slash",
         {QUrl(QStringLiteral("file:///photos/Trip%202026/"))},
         std::nullopt,
         QStringLiteral("Trip 2026")},
        {"two roots", {one, two}, std::nullopt, QStringLiteral("2 folders")},
        {"three roots", {one, two, one}, std::nullopt, QStringLiteral("3 folders")},
        {"scope", {}, album, album.title()},
        {"scope beside roots", {one, two}, album, album.title()},
    };
    for (const auto& c : cases) {
        CullSession session;
        session.setRoots(c.roots);
        session.setPhotosScope(c.scope);
        EXPECT_EQ(session.title(), c.expected) << c.what;
    }
    EXPECT_EQ(album.title(), QStringLiteral("Summer"));
}

TEST(CullSession, TitleAnnouncedOnlyWhenItChanges) {
    CullSession session;
    SignalLog log(session);
    session.setRoots({QUrl::fromLocalFile(QStringLiteral("/a"))});
    EXPECT_EQ(log.take(), (Names{"roots", "title"}));
    session.setRoots({QUrl::fromLocalFile(QStringLiteral("/b")), QUrl::fromLocalFile(QStringLiteral("/c"))});
    EXPECT_EQ(log.take(), (Names{"roots", "title"}));
    // Two folders again, so the title stays "2 folders" and just the roots are announced.
    session.setRoots({QUrl::fromLocalFile(QStringLiteral("/d")), QUrl::fromLocalFile(QStringLiteral("/e"))});
    EXPECT_EQ(log.take(), (Names{"roots"}));
    session.setPhotosScope(PhotosSource::Scope{});
    EXPECT_EQ(log.take(), (Names{"photosScope", "title"}));
}

TEST(CullSession, LookupsYieldNothingForUnknownIdsAndSkipMissingMembers) {
    MediaItem a = shot("/s/a.jpg", 0), b = shot("/s/b.jpg", 1), outsider = shot("/s/x.jpg", 2);
    // `outsider` is a member of the group but is not installed, and the group id given to `stray`
    // below belongs to no installed group: the two ways a reference can lead nowhere.
    const MediaGroup group = groupOf(GroupKind::burst, {&a, &outsider, &b});
    MediaItem stray = shot("/s/stray.jpg", 3);
    stray.groupID = QUuid::createUuid();

    CullSession session;
    session.install({a, b, stray}, {group}, false);
    EXPECT_EQ(session.item(std::nullopt), std::nullopt);
    EXPECT_EQ(session.item(outsider.id), std::nullopt);
    EXPECT_EQ(session.item(b.id), b);
    EXPECT_EQ(idsOf(session.members(group)), (std::vector<QUuid>{a.id, b.id}));
    EXPECT_EQ(session.group(a), group);
    EXPECT_EQ(session.group(stray), std::nullopt);
    EXPECT_EQ(session.group(shot("/s/loose.jpg", 0)), std::nullopt);

    // The selection accepts an id the cull does not have; it is the look-up in selectedItem() that
    // comes back empty.
    session.setSelection(outsider.id);
    EXPECT_EQ(session.selectedItem(), std::nullopt);
    session.setSelection(a.id);
    EXPECT_EQ(session.selectedItem(), a);
}

TEST(CullSession, LookupsWhileAClosedCullIsAnnouncedFindNothing) {
    // Views redraw on the items signal and look their selection up there; when the cull is emptied
    // the index must already be empty with it, or the lookup names a position past the list.
    MediaItem a = shot("/s/a.jpg", 0), b = shot("/s/b.jpg", 1);
    const MediaGroup group = groupOf(GroupKind::burst, {&a, &b});
    CullSession session;
    session.install({a, b}, {group}, false);
    session.setSelection(b.id);
    std::vector<QString> seen;
    QObject::connect(&session, &CullSession::itemsChanged, [&] {
        // Runs inside the signal, in the middle of close(). members() is given the test's own copy
        // of the group, so it goes by the ids in that copy and finds items if the index still has
        // them.
        seen.push_back(session.selectedItem() ? QStringLiteral("found") : QStringLiteral("none"));
        for (const QUuid& id : session.visible())
            if (session.item(id)) seen.push_back(QStringLiteral("visible found"));
        seen.push_back(session.members(group).empty() ? QStringLiteral("no members")
                                                      : QStringLiteral("members"));
    });
    session.close();
    // Two entries mean that close() fired the signal once, and that no id still in the visible
    // list led to an item.
    EXPECT_EQ(seen, (Names{"none", "no members"}));
}

TEST(CullSession, DerivedListsFollowFlagsInItemOrder) {
    MediaItem a = shot("/s/a.jpg", 3), b = shot("/s/b.jpg", 2), c = shot("/s/c.jpg", 1),
              d = shot("/s/d.jpg", 0);
    a.flag = CullFlag::reject;
    b.flag = CullFlag::pick;
    d.flag = CullFlag::pick;
    CullSession session;
    session.install({a, b, c, d}, {}, false);
    // Keepers are all items that are not rejected, so the unflagged c is among them. The dates run
    // backwards from a to d: by date the answer would be d, c, b, which shows that these lists
    // follow the order of the items.
    EXPECT_EQ(idsOf(session.keepers()), (std::vector<QUuid>{b.id, c.id, d.id}));
    EXPECT_EQ(idsOf(session.picks()), (std::vector<QUuid>{b.id, d.id}));
    EXPECT_EQ(idsOf(session.rejects()), (std::vector<QUuid>{a.id}));
}

TEST(CullSession, InstallKeepsFirstOfEachIdAndTheIncomingOrder) {
    MediaItem a = shot("/s/a.jpg", 50), b = shot("/s/b.jpg", 10), c = shot("/s/c.jpg", 30);
    MediaItem laterA = a;
    laterA.rating = 5;
    MediaGroup firstGroup{QUuid::createUuid(), GroupKind::burst, {a.id}, a.id};
    MediaGroup sameIdGroup{firstGroup.id, GroupKind::similar, {b.id}, b.id};

    CullSession session;
    session.install({a, b, laterA, c, b}, {firstGroup, sameIdGroup}, false);
    EXPECT_EQ(idsOf(session.items()), (std::vector<QUuid>{a.id, b.id, c.id}));
    // Rating 0 belongs to the first a; the later copy with the same id carries 5 and is dropped.
    EXPECT_EQ(session.items()[0].rating, 0);
    for (size_t i = 0; i < session.items().size(); ++i)
        EXPECT_EQ(session.index().value(session.items()[i].id, -1), qsizetype(i));
    EXPECT_EQ(session.index().size(), 3);
    ASSERT_EQ(session.groups().size(), 1);
    EXPECT_EQ(session.groups().value(firstGroup.id), firstGroup);
    // Items stay as they came, a, b, c, while the display order goes by date: b at 10, c at 30, a
    // at 50.
    EXPECT_EQ(session.ordered(), (std::vector<QUuid>{b.id, c.id, a.id}));
    EXPECT_EQ(session.count(CullFilter::all), 3);
}

TEST(CullSession, InstallOrdersGroupsAtTheirEarliestMemberWithLooseShotsBetween) {
    // Times in seconds. Burst: 20, 5, 40 -> stands at 5. Similar group: 60, 100 -> stands at 60.
    MediaItem burstLate = shot("/s/b40.jpg", 40), burstEarly = shot("/s/b05.jpg", 5),
              burstMid = shot("/s/b20.jpg", 20);
    MediaItem simA = shot("/s/s60.jpg", 60), simB = shot("/s/s100.jpg", 100);
    MediaItem loose0 = shot("/s/l00.jpg", 0), loose30 = shot("/s/l30.jpg", 30),
              loose80 = shot("/s/l80.jpg", 80);
    // A member the cull lacks does not pull its group earlier.
    MediaItem missing = shot("/s/missing.jpg", -1000);
    const MediaGroup burst = groupOf(GroupKind::burst, {&burstLate, &missing, &burstEarly, &burstMid});
    const MediaGroup similar = groupOf(GroupKind::similar, {&simB, &simA});
    // A capture date wins over the file date; without one the file date counts.
    MediaItem noCapture = shot("/s/nocap.jpg", 0);
    noCapture.captureDate.reset();
    noCapture.fileDate = base.addSecs(70);

    CullSession session;
    session.install({simB, loose80, burstLate, loose30, noCapture, simA, burstMid, loose0, burstEarly},
                    {similar, burst}, false);
    // Worked through: loose0 at 0, the burst at 5 with its members 5, 20, 40 together, and so
    // loose30 comes after the member at 40. The similar group at 60 keeps its member at 100 ahead
    // of the items at 70 and 80. Counting the missing member at -1000 would put the burst first.
    EXPECT_EQ(session.ordered(),
              (std::vector<QUuid>{loose0.id, burstEarly.id, burstMid.id, burstLate.id, loose30.id, simA.id,
                                  simB.id, noCapture.id, loose80.id}));
    EXPECT_EQ(session.visible(), session.ordered());
}

TEST(CullSession, InstallBreaksTiesByGroupIdTextThenUrlThenInstallOrder) {
    // Every item at the same moment.
    MediaItem g1a = shot("/s/z.jpg", 0), g1b = shot("/s/a.jpg", 0);
    MediaItem g2a = shot("/s/m.jpg", 0);
    MediaItem looseB = shot("/s/b.jpg", 0), looseA = shot("/s/a.jpg", 0), looseA2 = shot("/s/a.jpg", 0);
    // By text "0…" sorts before "F…"; QUuid's own comparison would look at the variant bits first.
    const MediaGroup high = groupOf(GroupKind::burst, {&g1a, &g1b},
                                    QUuid(QStringLiteral("{F0000000-0000-4000-8000-000000000000}")));
    const MediaGroup low =
        groupOf(GroupKind::similar, {&g2a}, QUuid(QStringLiteral("{00000000-0000-4000-C000-000000000000}")));

    CullSession session;
    session.install({g1a, looseB, g2a, looseA2, g1b, looseA}, {high, low}, false);
    // Shots without a group come first, by URL: the two a.jpg, then b.jpg. Equal URLs keep the
    // order of install, in which looseA2 stands ahead of looseA. The group 0… follows, then F…,
    // inside which a.jpg comes before z.jpg although both the group and the install name z.jpg
    // first.
    EXPECT_EQ(session.ordered(),
              (std::vector<QUuid>{looseA2.id, looseA.id, looseB.id, g2a.id, g1b.id, g1a.id}));
}

TEST(CullSession, InstallCarriesFlagsRatingsAndDrivesOnlyWhenAsked) {
    MediaItem a = shot("/s/a.jpg", 0), b = shot("/s/b.jpg", 1);
    CullSession session;
    session.install({a, b}, {}, false);

    MediaItem reviewed = a;
    reviewed.flag = CullFlag::reject;
    reviewed.rating = 4;
    reviewed.archivedOn = {QStringLiteral("Blue")};
    session.install({reviewed, b}, {}, false);

    // Freshly analysed copies: new measurements, no review state.
    MediaItem freshA = a, freshB = b, newcomer = shot("/s/c.jpg", 2);
    freshA.sharpness = 12;
    // The held b has no flag, so this pick on the fresh copy shows whether an unflagged state is
    // carried over too or gets overwritten.
    freshB.flag = CullFlag::pick;
    newcomer.rating = 2;

    CullSession dropping;
    dropping.install({reviewed, b}, {}, false);
    dropping.install({freshA, freshB, newcomer}, {}, false);
    EXPECT_EQ(dropping.items()[0], freshA);

    // The items come in another order than they are held, so the state has to be matched by id and
    // not by position.
    session.install({newcomer, freshB, freshA}, {}, true);
    const MediaItem kept = *session.item(a.id);
    EXPECT_EQ(kept.flag, CullFlag::reject);
    EXPECT_EQ(kept.rating, 4);
    EXPECT_EQ(kept.archivedOn, std::vector<QString>{QStringLiteral("Blue")});
    EXPECT_EQ(kept.sharpness, 12);
    EXPECT_EQ(session.item(b.id)->flag, CullFlag::none); // the held item's flag wins
    EXPECT_EQ(session.item(newcomer.id)->rating, 2);     // nothing held: its own
    EXPECT_EQ(session.rejectBytes(), 100);
    EXPECT_EQ(session.count(CullFilter::backedUp), 1);
}

TEST(CullSession, InstallLeavesReviewStateAndRebuildLeavesSelection) {
    MediaItem a = shot("/s/a.jpg", 0), b = shot("/s/b.jpg", 1);
    const QUuid elsewhere = QUuid::createUuid();
    CullSession session;
    session.install({a, b}, {}, false);
    session.setSelection(a.id);
    session.setMarked({a.id, elsewhere});
    session.setCompareIDs({b.id, elsewhere});

    SignalLog log(session);
    // Item a leaves the cull although it is selected and marked. install() leaves that state to
    // its caller, so the ids stay and selectedItem() finds nothing.
    session.install({b}, {}, false);
    EXPECT_EQ(session.selection(), a.id);
    EXPECT_EQ(session.marked(), (QSet<QUuid>{a.id, elsewhere}));
    EXPECT_EQ(session.compareIDs(), (std::vector<QUuid>{b.id, elsewhere}));
    EXPECT_EQ(session.selectedItem(), std::nullopt);
    for (const QString& name : log.take())
        EXPECT_TRUE(name != "selection" && name != "marked" && name != "compareIDs") << name.toStdString();

    session.setSelection(b.id);
    // With a gone, position 0 is b, whose pick keeps it out of the rejects filter; the selection
    // stays on it though it is no longer shown.
    CullSessionProbe::items(session)[0].flag = CullFlag::pick;
    session.setFilter(CullFilter::rejects);
    EXPECT_TRUE(session.visible().empty());
    EXPECT_EQ(session.selection(), b.id);
}

TEST(CullSession, PublishesCountsThenBytesThenVisible) {
    MediaItem a = shot("/s/a.jpg", 0, 10), b = shot("/s/b.jpg", 1, 20);
    CullSession session;
    SignalLog log(session);
    session.install({a, b}, {}, false);
    // Just values that change are announced: the kept bytes go from 0 to 30, while the rejected
    // bytes stay at 0 and fire nothing.
    EXPECT_EQ(log.take(), (Names{"items", "groups", "counts", "keeperBytes", "visible"}));

    CullSessionProbe::items(session)[1].flag = CullFlag::reject;
    session.rebuildVisible();
    // The filter is `all`, so a reject stays visible and the list is the same as before; 20 bytes
    // move from kept to rejected.
    EXPECT_EQ(log.take(), (Names{"counts", "rejectBytes", "keeperBytes"}));
    EXPECT_EQ(session.rejectBytes(), 20);
    EXPECT_EQ(session.keeperBytes(), 10);

    session.setFilter(CullFilter::rejects);
    EXPECT_EQ(log.take(), (Names{"filter", "visible"}));
    EXPECT_EQ(session.visible(), std::vector<QUuid>{b.id});
    EXPECT_EQ(session.property("filter").value<CullFilter>(), CullFilter::rejects);
}

TEST(CullSession, AssigningTheSameFilterStillRebuilds) {
    MediaItem a = shot("/s/a.jpg", 0), b = shot("/s/b.jpg", 1);
    CullSession session;
    session.install({a, b}, {}, false);
    session.setFilter(CullFilter::unreviewed);
    ASSERT_EQ(session.visible(), (std::vector<QUuid>{a.id, b.id}));

    CullSessionProbe::items(session)[0].flag = CullFlag::pick;
    SignalLog log(session);
    session.setFilter(CullFilter::unreviewed);
    EXPECT_EQ(session.visible(), std::vector<QUuid>{b.id});
    EXPECT_EQ(session.count(CullFilter::picks), 1);
    // The filter is the same and is not announced. Picking an unflagged item moves no bytes, since
    // both count as kept, so just the counts and the list change.
    EXPECT_EQ(log.take(), (Names{"counts", "visible"}));

    // Also through the property system the views use.
    CullSessionProbe::items(session)[1].flag = CullFlag::pick;
    session.setProperty("filter", QVariant::fromValue(CullFilter::unreviewed));
    EXPECT_TRUE(session.visible().empty());
}

TEST(CullSession, DisplayOrderIdMissingFromTheIndexIsSkipped) {
    MediaItem a = shot("/s/a.jpg", 0), b = shot("/s/b.jpg", 1);
    CullSession session;
    session.install({a, b}, {}, false);
    const QUuid gone = QUuid::createUuid();
    CullSessionProbe::ordered(session) = {gone, b.id, gone, a.id};
    session.rebuildVisible();
    EXPECT_EQ(session.visible(), (std::vector<QUuid>{b.id, a.id}));
    // Four ids in the display order, two of them unknown: those are left out of the counts too.
    EXPECT_EQ(session.count(CullFilter::all), 2);
}

TEST(CullSession, KeepFlagsIgnoresIndexEntriesPastTheItemList) {
    // Applying rejects shortens the item list before it installs the rest; an index entry left
    // pointing past the end must not lend its old flag to anything.
    MediaItem a = shot("/s/a.jpg", 0), b = shot("/s/b.jpg", 1);
    b.flag = CullFlag::reject;
    b.rating = 3;
    CullSession session;
    session.install({a, b}, {}, false);
    // The index still says 1 for b while the list holds one item, so position 1 is past the end
    // and must be tested before it is read.
    CullSessionProbe::items(session).pop_back();

    MediaItem freshB = shot("/s/b.jpg", 1);
    freshB.id = b.id;
    session.install({a, freshB}, {}, true);
    EXPECT_EQ(session.item(b.id)->flag, CullFlag::none);
    EXPECT_EQ(session.item(b.id)->rating, 0);
}
