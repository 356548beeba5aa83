// Opening, resuming, cancelling, saving and closing a cull under the Qt event loop, on generated
// media in temporary folders, with the saved culls under the test's own data folder.
#include "archive/PlainAsset.h"
#include "catalog/Catalog.h"
#include "core/Url.h"
#include "cull/CullPools.h"
#include "cull/CullSaves.h"
#include "cull/CullSession.h"
#include "cull/OpeningSteps.h"
#include "media/ContentHasher.h"
#include "support/EventLoop.h"
#include "support/GeneratedMedia.h"
#include "support/PhotoLibraryFixture.h"
#include "support/QtPrint.h"
#include "support/TempFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Phase = CullSession::Phase;

// Lets every background step and the main-thread steps it hands over run to their end.
void drain() {
    // Each round empties the three pools and then delivers the events their work posted. Those
    // handlers may start new background work, which the next round waits for, so one pass would
    // stop halfway through a chain of steps.
    for (int round = 0; round < 5; ++round) {
        CullPools::user().waitForDone();
        CullPools::utility().waitForDone();
        CullPools::saves().waitForDone();
        QCoreApplication::processEvents();
    }
}

bool isReady(const CullSession& session) {
    return session.phase() == Phase::ready;
}

QString jsonOf(const QString& key) {
    return SessionStore::directory() + QLatin1Char('/') + key + QStringLiteral(".json");
}

// A file that cannot be opened gives the same empty array as an empty file, so a caller comparing
// two results has to check first that one of them is not empty.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A shoot of `count` generated pictures plus one byte-identical copy of the first.
// The catalog row of `file` archived at `relPath` on the drive `volumeUUID`, as a 320×240 photo.
Catalog::NewAsset archivedAs(const QString& volumeUUID, const QString& relPath, const QString& file) {
    // Size and SHA-256 are read from `file`, which therefore has to be written before this is
    // called. `relPath` is just recorded in the row: the tests put no file at that place.
    Catalog::NewAsset asset = plainAsset(volumeUUID, relPath, MediaKind::photo, QFileInfo(file).size(),
                                         ContentHasher::sha256(Url::fromPath(file)));
    asset.width = 320;
    asset.height = 240;
    return asset;
}

// Files are named after their seeds: Shoot(3) holds IMG_1.JPG to IMG_3.JPG and copy.JPG, four
// files in all, and Shoot(4, 10) holds IMG_10.JPG to IMG_13.JPG and copy.JPG. Item counts in the
// tests are therefore one above the count passed in.
class Shoot {
public:
    explicit Shoot(int count, int firstSeed = 1) {
        for (int i = 0; i < count; ++i)
            GeneratedMedia::writeJpeg(file(QStringLiteral("IMG_%1.JPG").arg(firstSeed + i)), QSize(320, 240),
                                      firstSeed + i);
        // The copy has to come after the loop, which writes its source. Being a copy of the first
        // picture, it makes that picture and copy.JPG the one pair of duplicates in a shoot.
        QFile::copy(file(QStringLiteral("IMG_%1.JPG").arg(firstSeed)), file(QStringLiteral("copy.JPG")));
    }
    QString file(const QString& name) const { return folder_.path() + QLatin1Char('/') + name; }
    QUrl root() const { return Url::fromPath(folder_.path()); }
    std::vector<QUrl> roots() const { return {root()}; }
    QString path() const { return folder_.path(); }

private:
    TempFolder folder_;
};

// Sorted, so that tests compare which files are there and not their order. QString compares by
// character code, which puts capitals first: IMG_21.JPG comes before copy.JPG.
std::vector<QString> namesOf(const std::vector<MediaItem>& items) {
    std::vector<QString> names;
    for (const MediaItem& item : items)
        names.push_back(item.fileName());
    std::sort(names.begin(), names.end());
    return names;
}

// Holds the one session a test works on and records what it announces. The destructor drains
// before the members go, so background steps that a test left running end while the session and
// both lists still exist.
class CullOpeningTest : public ::testing::Test {
protected:
    CullOpeningTest() {
        // The message of a resumed cull contains a time of day, and a test expects it to end in AM
        // or PM, so the locale must not come from the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // These handlers are connected before those of a test, and Qt calls handlers in the order
        // of connection. A phase is therefore recorded before a test's own handler cancels or
        // replaces the opening from inside the same signal.
        QObject::connect(&session, &CullSession::phaseChanged, [this] { phases.push_back(session.phase()); });
        QObject::connect(&session, &CullSession::statusTextChanged,
                         [this] { texts.push_back(session.statusText()); });
    }
    ~CullOpeningTest() override { drain(); }

    // Forgets what earlier steps recorded, so `phases` and `texts` describe this opening alone.
    // Reaching ready is not the end: the look-up of drives and the save follow it, and the drain
    // waits for them. A timeout leaves just this helper, since ASSERT returns from the function it
    // stands in; the calling test goes on.
    void openToReady(const std::vector<QUrl>& roots) {
        phases.clear();
        texts.clear();
        session.open(roots);
        ASSERT_TRUE(EventLoop::waitUntil([&] { return isReady(session); }))
            << "phase " << int(session.phase());
        drain();
    }

    CullSession session;
    std::vector<Phase> phases;
    std::vector<QString> texts;
};

} // namespace

TEST_F(CullOpeningTest, OpensAFolderToReadySavesItAndPicksItUpAgain) {
    const Shoot shoot(3);
    openToReady(shoot.roots());
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::scanning, Phase::reading, Phase::analyzing, Phase::grouping,
                                          Phase::ready}));
    ASSERT_EQ(session.items().size(), 4u);
    EXPECT_TRUE(
        std::all_of(session.items().begin(), session.items().end(), [](auto& i) { return i.analyzed; }));
    EXPECT_FALSE(session.groups().empty()) << "the copy and its original are one group";
    EXPECT_TRUE(session.showSpaceSummary());
    EXPECT_EQ(session.lastMessage(), std::nullopt);
    EXPECT_EQ(session.statusText(), QString());
    EXPECT_EQ(session.selection(), std::optional<QUuid>(session.visible().front()));
    const QString key = SessionStore::key(shoot.roots());
    EXPECT_EQ(session.sessionKey(), key);
    EXPECT_TRUE(QFileInfo::exists(jsonOf(key)));
    EXPECT_TRUE(
        QFileInfo::exists(SessionStore::directory() + QLatin1Char('/') + key + QStringLiteral(".prints")));
    // Names and ids are copied before close() empties the session; the ids later show that the
    // resumed items are the saved ones and not new ones for the same files.
    const auto firstNames = namesOf(session.items());
    std::vector<QUuid> ids;
    for (const MediaItem& item : session.items())
        ids.push_back(item.id);

    session.close();
    drain();
    EXPECT_EQ(session.phase(), Phase::idle);
    EXPECT_TRUE(session.roots().empty());
    EXPECT_EQ(session.sessionKey(), std::nullopt);
    ASSERT_FALSE(session.recentSessions().empty());
    EXPECT_EQ(session.recentSessions()[0].key, key) << "newest first";
    EXPECT_EQ(session.recentSessions()[0].count, 4);

    // Unchanged: nothing is read or analysed again, and the same items come back.
    session.setShowSpaceSummary(false);
    phases.clear();
    session.resume(session.recentSessions()[0]);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return isReady(session); }));
    drain();
    // Reading and analysing are missing from this list, which is the proof that the four unchanged
    // files were taken from the saved cull.
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::scanning, Phase::grouping, Phase::ready}));
    std::vector<QUuid> resumedIDs;
    for (const MediaItem& item : session.items())
        resumedIDs.push_back(item.id);
    std::sort(ids.begin(), ids.end());
    std::sort(resumedIDs.begin(), resumedIDs.end());
    EXPECT_EQ(resumedIDs, ids);
    EXPECT_FALSE(session.showSpaceSummary()) << "a resumed cull leaves the summary alone";
    const QString message = session.lastMessage().value_or(QString());
    EXPECT_TRUE(message.startsWith(QStringLiteral("Picked up your cull from "))) << message;
    EXPECT_TRUE(message.endsWith(QStringLiteral("M."))) << message; // the American time, then "."

    // One changed file is read and analysed again, and the message says so.
    GeneratedMedia::writeJpeg(shoot.file(QStringLiteral("IMG_2.JPG")), QSize(360, 240), 99);
    // IMG_2.JPG now has another seed and another pixel size, while the other three files are
    // untouched. One file out of four is thus new or changed, which is the 1 in both texts below.
    openToReady(shoot.roots());
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::scanning, Phase::reading, Phase::analyzing, Phase::grouping,
                                          Phase::ready}));
    // The text is shown just while the work runs, and at ready the status text is empty, so it is
    // looked for among the recorded texts.
    EXPECT_NE(std::find(texts.begin(), texts.end(), QString::fromUtf8("Checking 1 new or changed files…")),
              texts.end());
    EXPECT_TRUE(session.lastMessage().value_or(QString()).endsWith(
        QString::fromUtf8(" — checked 1 new or changed files.")))
        << session.lastMessage().value_or(QString());
    EXPECT_EQ(namesOf(session.items()), firstNames);
}

TEST_F(CullOpeningTest, ForgettingDeletesTheSavedCullAndLeavesTheOpenOne) {
    const Shoot shoot(1);
    const QString key = SessionStore::key(shoot.roots());
    // Searches by key and not by position, because the list may also hold culls saved by other
    // tests. Returns a copy, so the summary stays valid while forget() changes the list.
    const auto listed = [&]() -> std::optional<SessionStore::Summary> {
        for (const auto& summary : session.recentSessions())
            if (summary.key == key) return summary;
        return std::nullopt;
    };
    openToReady(shoot.roots());
    session.refreshRecentSessions(); // the list read at the save may not show it yet
    ASSERT_TRUE(listed());
    session.forget(*listed());
    EXPECT_FALSE(listed());
    EXPECT_FALSE(QFileInfo::exists(jsonOf(key)));
    EXPECT_EQ(session.phase(), Phase::ready);
    EXPECT_EQ(session.items().size(), 2u);
}

TEST_F(CullOpeningTest, AFolderAndALinkToItListTheirFilesOnce) {
    const Shoot shoot(2);
    TempFolder elsewhere;
    const QString link = elsewhere.path() + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(shoot.path(), link));
    openToReady({shoot.root(), Url::fromPath(link)});
    // Two pictures and the copy make three. Listing both roots separately would give six, since
    // the link leads to the same folder under another path.
    EXPECT_EQ(session.items().size(), 3u);
}

TEST_F(CullOpeningTest, NothingFoundEndsIdleWithAMessage) {
    TempFolder empty;
    for (const std::vector<QUrl>& roots :
         {std::vector<QUrl>{}, std::vector<QUrl>{Url::fromPath(empty.path())}}) {
        session.open(roots);
        // Waits for the message and not for idle, because the session is idle before open() is
        // called and such a wait could end before anything was scanned.
        ASSERT_TRUE(EventLoop::waitUntil([&] { return session.lastMessage().has_value(); }));
        EXPECT_EQ(session.phase(), Phase::idle);
        EXPECT_EQ(session.lastMessage(), QStringLiteral("No photos or videos found there."));
        EXPECT_TRUE(session.items().empty());
    }
}

TEST_F(CullOpeningTest, CancellingDuringAnalysisLeavesNothingAndKeepsTheSavedCull) {
    const Shoot shoot(3);
    const QString key = SessionStore::key(shoot.roots());
    // Cancels from inside the signal, so the cancel falls at the start of analysis on every run,
    // however fast the machine is.
    const auto cancelWhenAnalyzing = QObject::connect(&session, &CullSession::phaseChanged, [this] {
        if (session.phase() == Phase::analyzing) session.cancel();
    });
    session.open(shoot.roots());
    ASSERT_TRUE(EventLoop::waitUntil([&] { return session.phase() == Phase::idle; }));
    drain();
    EXPECT_TRUE(session.items().empty());
    EXPECT_EQ(session.phase(), Phase::idle);
    // A cancelled opening keeps its key, unlike close(), which clears it.
    EXPECT_EQ(session.sessionKey(), key);
    EXPECT_FALSE(QFileInfo::exists(jsonOf(key))) << "nothing is saved";

    // With a saved cull on disk, a cancelled reopening leaves it as it was and a later one resumes.
    QObject::disconnect(cancelWhenAnalyzing);
    // The handler had to be disconnected first, or it would cancel this opening too and ready
    // would never come.
    openToReady(shoot.roots());
    session.close();
    drain();
    const QByteArray saved = bytesOf(jsonOf(key));
    ASSERT_FALSE(saved.isEmpty());
    // One picture has to change for this part to test anything: an unchanged folder goes from
    // scanning straight to grouping, so the handler below, which waits for the analysing phase,
    // would not cancel.
    GeneratedMedia::writeJpeg(shoot.file(QStringLiteral("IMG_3.JPG")), QSize(360, 240), 77);
    QObject::connect(&session, &CullSession::phaseChanged, [this] {
        if (session.phase() == Phase::analyzing) session.cancel();
    });
    session.open(shoot.roots());
    ASSERT_TRUE(EventLoop::waitUntil([&] { return session.phase() == Phase::idle; }));
    drain();
    EXPECT_TRUE(session.items().empty());
    EXPECT_EQ(bytesOf(jsonOf(key)), saved);
}

TEST_F(CullOpeningTest, AReplacedOpeningNeverTouchesTheNewerCull) {
    // The seeds give the two shoots different picture names, IMG_10 to IMG_13 and IMG_20 to
    // IMG_21, so a list of names tells which cull it came from.
    const Shoot first(4, 10), second(2, 20);
    std::vector<std::vector<QString>> installed;
    QObject::connect(&session, &CullSession::itemsChanged, [&] {
        if (!session.items().empty()) installed.push_back(namesOf(session.items()));
    });
    bool replaced = false;
    QObject::connect(&session, &CullSession::phaseChanged, [&] {
        // The second opening reaches analysis as well; without `replaced` it would be replaced in
        // turn, without end. The mark is set before open(), which may fire this same signal while
        // it runs.
        if (session.phase() != Phase::analyzing || replaced) return;
        replaced = true;
        session.open(second.roots());
    });
    session.open(first.roots());
    ASSERT_TRUE(EventLoop::waitUntil([&] { return isReady(session); }));
    drain();
    ASSERT_TRUE(replaced);
    const std::vector<QString> expected{QStringLiteral("IMG_20.JPG"), QStringLiteral("IMG_21.JPG"),
                                        QStringLiteral("copy.JPG")};
    EXPECT_EQ(namesOf(session.items()), expected);
    EXPECT_EQ(session.roots(), second.roots());
    for (const auto& names : installed)
        EXPECT_EQ(names, expected) << "only the newer cull's items are ever installed";
    EXPECT_FALSE(QFileInfo::exists(jsonOf(SessionStore::key(first.roots()))));
}

TEST_F(CullOpeningTest, ABurstOfChangesGivesOneSaveAfterTheLast) {
    const Shoot shoot(2);
    openToReady(shoot.roots());
    // The real delay is 1.2 s with changes 0.5 s apart. Here the changes come 0.3 s apart and the
    // delay is longer, so that a loaded test machine stalling the loop cannot let a save slip in.
    session.setSaveDelay(std::chrono::milliseconds(2000));
    // Counted from here, because startedCount() covers the whole process and openToReady() has
    // already caused a save.
    const qint64 before = CullSaves::startedCount();
    const QUuid target = session.items().front().id;
    // Flag changes and a regroup, each of which asks for a save.
    for (int change = 0; change < 10; ++change) {
        // Ten changes 0.3 s apart take 3 s, longer than the 2 s delay, so a delay that was not
        // restarted by each change would save in the middle. Change 5 is the regroup; change 9 is
        // the last and, being odd, sets reject.
        if (change == 5)
            session.regroup();
        else
            session.setFlag(change % 2 ? CullFlag::reject : CullFlag::pick, std::vector<QUuid>{target});
        EventLoop::run(300);
    }
    EXPECT_EQ(CullSaves::startedCount(), before) << "no save while changes keep coming";
    ASSERT_TRUE(EventLoop::waitUntil([&] { return CullSaves::startedCount() > before; }));
    // Longer than the 2 s delay, so a second save still waiting would start within this time and
    // spoil the count.
    EventLoop::run(2500);
    CullPools::saves().waitForDone();
    EXPECT_EQ(CullSaves::startedCount(), before + 1);
    const auto saved = SessionStore::load(SessionStore::key(shoot.roots()));
    ASSERT_TRUE(saved);
    const auto last = std::find_if(saved->saved.items.begin(), saved->saved.items.end(),
                                   [&](const MediaItem& item) { return item.id == target; });
    ASSERT_NE(last, saved->saved.items.end());
    EXPECT_EQ(last->flag, CullFlag::reject) << "the save holds the last change";
}

TEST_F(CullOpeningTest, SettingsAreStoredAndRegroupOnlyAReadyCullThatChanged) {
    const Shoot shoot(2);
    openToReady(shoot.roots());
    // With a delay of 50 ms, the 300 ms below are ample for a save to start if equal settings did
    // cause a regroup.
    session.setSaveDelay(std::chrono::milliseconds(50));
    const qint64 before = CullSaves::startedCount();
    CullSettings same = session.settings();
    session.setSettings(same);
    EventLoop::run(300);
    EXPECT_EQ(CullSaves::startedCount(), before) << "equal settings do not regroup";
    CullSettings stricter = same;
    stricter.blurThreshold = 120;
    session.setSettings(stricter);
    EXPECT_EQ(CullSettings::load(), stricter);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return CullSaves::startedCount() == before + 1; }));

    // While the next cull is being scanned, settings are stored but nothing regroups.
    session.open(shoot.roots());
    CullSettings looser = stricter;
    looser.blurThreshold = 30;
    session.setSettings(looser);
    EXPECT_EQ(CullSettings::load(), looser);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return isReady(session); }));
    drain();
    // Settings are stored outside the session, so the defaults are put back for the tests that
    // follow.
    session.setSettings(CullSettings());
}

TEST_F(CullOpeningTest, DrivesAreLookedUpInTheCatalogAndForgottenOnesGo) {
    const Shoot shoot(2, 40);
    // The second picture is archived because the first has a copy in the shoot. The archived
    // content thus occurs once, and the backed-up count is 1.
    const QString archived = shoot.file(QStringLiteral("IMG_41.JPG"));
    Catalog& catalog = Catalog::shared();
    ASSERT_TRUE(catalog.upsertVolume(QStringLiteral("U-OPEN"), QStringLiteral("Shelf"), 1 << 30, 1 << 29));
    catalog.insert(archivedAs(QStringLiteral("U-OPEN"), QStringLiteral("2026/IMG_41.JPG"), archived));
    const auto drivesOf = [&](const QString& name) {
        for (const MediaItem& item : session.items())
            if (item.fileName() == name) return item.archivedOn;
        // A name that no item has gives a marker, so a lost item is not mistaken for one that is
        // on no drive, which gives an empty list.
        return std::vector<QString>{QStringLiteral("(missing)")};
    };
    openToReady(shoot.roots());
    EXPECT_EQ(drivesOf(QStringLiteral("IMG_41.JPG")), std::vector<QString>{QStringLiteral("Shelf")});
    EXPECT_EQ(drivesOf(QStringLiteral("IMG_40.JPG")), std::vector<QString>{});
    EXPECT_EQ(session.count(CullFilter::backedUp), 1);

    // The drive is forgotten; the saved cull still names it, the next check must not.
    session.close();
    ASSERT_TRUE(catalog.removeVolume(QStringLiteral("U-OPEN")));
    openToReady(shoot.roots());
    EXPECT_EQ(drivesOf(QStringLiteral("IMG_41.JPG")), std::vector<QString>{});
    EXPECT_EQ(session.count(CullFilter::backedUp), 0);
}

TEST_F(CullOpeningTest, APhotosScopeOpensThroughTheLibrary) {
    TestPhotoLibrary library;
    for (int seed : {1, 2})
        library.import(
            TestPhotoLibrary::asset({{PhotoResourceType::photo,
                                      GeneratedMedia::writeJpeg(library.scratch(QStringLiteral("in")) +
                                                                    QStringLiteral("/P%1.JPG").arg(seed),
                                                                QSize(200, 150), seed),
                                      {}}}));
    PhotosSource::Scope scope;
    session.openPhotos(scope);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return isReady(session); }));
    drain();
    ASSERT_EQ(session.items().size(), 2u);
    EXPECT_TRUE(session.items()[0].isFromPhotos());
    EXPECT_EQ(session.photosScope(), scope);
    EXPECT_TRUE(session.roots().empty());

    library.library().setAuthorizationStatus(PhotoAuthorization::denied);
    session.openPhotos(scope);
    // The session was ready when it was asked again, so idle here means the refused opening has
    // ended and taken the earlier cull with it.
    ASSERT_TRUE(EventLoop::waitUntil([&] { return session.phase() == Phase::idle; }));
    EXPECT_EQ(session.lastMessage(), QStringLiteral("Brindlow needs permission to read your Photos library. "
                                                    "Turn it on in Settings ▸ Photos library."));
    EXPECT_TRUE(session.items().empty());
}

TEST_F(CullOpeningTest, AFlagSetWhileTheDrivesAreLookedUpCountsWithTheirAnswer) {
    const Shoot shoot(2, 50);
    const QString archived = shoot.file(QStringLiteral("IMG_51.JPG"));
    Catalog& catalog = Catalog::shared();
    ASSERT_TRUE(catalog.upsertVolume(QStringLiteral("U-FLAG"), QStringLiteral("Rack"), 1 << 30, 1 << 29));
    catalog.insert(archivedAs(QStringLiteral("U-FLAG"), QStringLiteral("2026/IMG_51.JPG"), archived));
    // The look-up starts with ready; the flag is set in that same main-thread step, so always before
    // its answers come back.
    std::optional<QUuid> flagged;
    const auto flagWhenReady = QObject::connect(&session, &CullSession::phaseChanged, [this, &flagged] {
        if (session.phase() != Phase::ready || flagged) return;
        for (const MediaItem& item : session.items())
            if (item.fileName() == QStringLiteral("IMG_50.JPG")) flagged = item.id;
        session.setFlag(CullFlag::reject, std::vector<QUuid>{*flagged});
    });
    openToReady(shoot.roots());
    QObject::disconnect(flagWhenReady);
    ASSERT_TRUE(flagged);
    EXPECT_EQ(session.item(flagged)->flag, CullFlag::reject);
    EXPECT_EQ(session.count(CullFilter::backedUp), 1);
    EXPECT_EQ(session.count(CullFilter::rejects), 1);
    // Built from scratch out of the session's present items, this is the reference: equal results
    // mean that the published counts, list and bytes take in both the flag and the drives.
    const VisibleList rebuilt = VisibleList::build(session.items(), session.groups(), session.index(),
                                                   session.ordered(), session.filter());
    EXPECT_EQ(session.counts(), rebuilt.counts);
    EXPECT_EQ(session.visible(), rebuilt.visible);
    EXPECT_EQ(session.rejectBytes(), rebuilt.rejectBytes);
    session.close();
    ASSERT_TRUE(catalog.removeVolume(QStringLiteral("U-FLAG")));
}

TEST_F(CullOpeningTest, AFilterChosenWhileGroupingIsTheOneShownOnceReady) {
    const Shoot shoot(3, 60);
    const auto filterWhenGrouping = QObject::connect(&session, &CullSession::phaseChanged, [this] {
        if (session.phase() == Phase::grouping) session.setFilter(CullFilter::duplicates);
    });
    openToReady(shoot.roots());
    QObject::disconnect(filterWhenGrouping);
    EXPECT_EQ(session.filter(), CullFilter::duplicates);
    const VisibleList rebuilt = VisibleList::build(session.items(), session.groups(), session.index(),
                                                   session.ordered(), CullFilter::duplicates);
    EXPECT_EQ(session.visible(), rebuilt.visible);
    EXPECT_EQ(session.count(CullFilter::duplicates), 2) << "the copy and its original";
    EXPECT_EQ(session.visible().size(), 2u);
    session.setFilter(CullFilter::all);
}

// A regroup is made in the background: the cull keeps its groups until the result comes back, a
// flag set meanwhile survives it, and a save asked for meanwhile waits for it and holds both.
TEST_F(CullOpeningTest, ARegroupComesBackWithTheFlagsSetMeanwhileAndItsSaveWaitsForIt) {
    const Shoot shoot(3, 70);
    openToReady(shoot.roots());
    const QString key = *session.sessionKey();
    const CullGroups before = session.groups();
    ASSERT_FALSE(before.isEmpty()) << "the copy and its original make a group";
    const QUuid target = session.items().front().id;
    const qint64 saves = CullSaves::startedCount();

    session.regroup();
    EXPECT_EQ(session.groups(), before) << "nothing is installed before the event loop runs";
    session.setFlag(CullFlag::reject, std::vector<QUuid>{target});
    // saveNow() drops the delay but not the wait for the regroup. Saved at once, the record would
    // hold group ids that the cull replaces a moment later.
    session.saveNow();
    EXPECT_EQ(CullSaves::startedCount(), saves) << "the save waits for the regroup";
    ASSERT_TRUE(EventLoop::waitUntil([&] { return CullSaves::startedCount() == saves + 1; }));
    EXPECT_NE(session.groups(), before) << "groups made anew";
    EXPECT_EQ(session.item(target)->flag, CullFlag::reject);
    EXPECT_EQ(session.count(CullFilter::rejects), 1);
    const VisibleList rebuilt = VisibleList::build(session.items(), session.groups(), session.index(),
                                                   session.ordered(), session.filter());
    EXPECT_EQ(session.counts(), rebuilt.counts);
    EXPECT_EQ(session.visible(), rebuilt.visible);

    CullPools::saves().waitForDone();
    const auto loaded = SessionStore::load(key);
    ASSERT_TRUE(loaded);
    for (const MediaItem& saved : loaded->saved.items) {
        const auto now = session.item(saved.id);
        ASSERT_TRUE(now);
        EXPECT_EQ(saved.groupID, now->groupID) << saved.fileName().toStdString();
        EXPECT_EQ(saved.flag, now->flag) << saved.fileName().toStdString();
    }
}

// Items installed while a regroup is being made are not lost to its older copy: what is there then
// is grouped again. Of two regroups in a row only the later is installed.
TEST_F(CullOpeningTest, ARegroupOverItemsReplacedMeanwhileGroupsThemAgain) {
    const Shoot shoot(2, 80);
    openToReady(shoot.roots());
    GeneratedMedia::writeJpeg(shoot.file(QStringLiteral("late.JPG")), QSize(320, 240), 89);
    const QString late = shoot.file(QStringLiteral("late.JPG"));
    MediaItem extra(Url::fromPath(late), {}, MediaKind::photo, QFileInfo(late).size(), 0, std::nullopt,
                    QFileInfo(late).lastModified(), std::nullopt);
    extra.analyzed = true;

    int groupInstalls = 0;
    const auto counting =
        QObject::connect(&session, &CullSession::groupsChanged, [&groupInstalls] { ++groupInstalls; });
    session.regroup();
    session.regroup();
    std::vector<MediaItem> items = session.items();
    items.push_back(extra);
    std::vector<MediaGroup> groups;
    for (const MediaGroup& group : session.groups())
        groups.push_back(group);
    // The install runs at once and fires groupsChanged itself, which is the 1 checked below. Both
    // regroups are still out then, as their results need the event loop to come in.
    session.install(std::move(items), groups, true);
    const CullGroups installed = session.groups();
    EXPECT_EQ(groupInstalls, 1);
    ASSERT_TRUE(EventLoop::waitUntil([&groupInstalls] { return groupInstalls >= 2; }));
    // Gives the first regroup time to come in as well. Without the wait, a count of 2 could be
    // read before a third install arrived.
    drain();
    QObject::disconnect(counting);
    ASSERT_TRUE(session.item(extra.id)) << "the item installed meanwhile stays";
    EXPECT_EQ(session.items().size(), 4u);
    EXPECT_NE(session.groups(), installed) << "grouped again after the install";
    EXPECT_EQ(groupInstalls, 2) << "one regroup installed, the first one dropped";
}
