// The Photos scope sheet on a real temp library in each state of access: allowed, refused, and
// undecided through the access prompt; albums, the scope handed on, and counts in any order.
#include "ui/cull/PhotosScopeSheet.h"
#include "PhotoLibraryDialogsTestSupport.h"
#include "cull/CullPools.h"
#include "cull/CullSession.h"
#include "media/PhotosSource.h"
#include "support/GeneratedMedia.h"
#include "support/PhotoLibraryFixture.h"
#include "ui/common/PhotoLibraryDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace SheetDriving;
using EventLoop::waitUntil;

namespace {

// Counts wait until the test lets the count for their number of months through.
struct CountGate {
    // Guards the two fields below: the test's thread changes them while counts wait on them in
    // other threads.
    std::mutex mutex;
    std::condition_variable opened;
    // The months already let through. An entry is never taken out, so a later count for the same
    // months passes at once.
    QSet<qint64> open;
    bool all = false;

    void let(qint64 months) {
        std::lock_guard lock(mutex);
        open.insert(months);
        // Counts for different months may be waiting together, and waking just one could pick one
        // that is still held back.
        opened.notify_all();
    }
    void letAll() {
        std::lock_guard lock(mutex);
        all = true;
        opened.notify_all();
    }
    // The returned function shares ownership of the gate, so a count that is still waiting never
    // refers to a destroyed mutex. The caller passes its own pointer because the struct cannot
    // make one from `this`.
    PhotosScopeSheet::Counter counter(std::shared_ptr<CountGate> self) {
        return [self](const PhotosSource::Scope& scope) {
            std::unique_lock lock(self->mutex);
            // A scope without an age limit is filed under 0, so let(0) would let it through.
            const qint64 months = scope.olderThanMonths.value_or(0);
            // The condition is checked before sleeping as well, so a let() that came before the
            // count started is not missed.
            self->opened.wait(lock, [&] { return self->all || self->open.contains(months); });
            // Releases the gate before the library is read, so that a slow count holds up neither
            // let() nor other counts.
            lock.unlock();
            return PhotosSource::count(scope);
        };
    }
};

// A library of two photos taken two years ago, one of them in the album "Trip", and one from today.
class PhotosScopeSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        settle();
        const QString picture = GeneratedMedia::writeJpeg(library.scratch("in") + "/p.jpg", QSize(96, 64), 3);
        // At 24 months the two old photos lie past the initial limit of 12 but within 30 or 36.
        // The tests can thus move between 2 matches and 0 by changing the months alone.
        const QDateTime old = QDateTime::currentDateTimeUtc().addMonths(-24);
        std::vector<QString> ids;
        for (const QDateTime& when : {old, old, QDateTime::currentDateTimeUtc()})
            ids.push_back(
                library.import(TestPhotoLibrary::asset({{PhotoResourceType::photo, picture, {}}}, when)));
        // The album is created and filled in one change. It holds one of the two old photos, so
        // "Trip" gives 1 match where the whole library gives 2.
        library.change([&](PhotoChangeRequest& request) {
            tripID = request.createAlbum("Trip");
            request.addAssets({ids[0]}, tripID);
        });
        window.resize(900, 700);
        window.show();
    }
    void TearDown() override {
        // Must come first: a count still held at the gate would keep waitForDone() below from
        // returning.
        gate->letAll();
        // The sheet was given the session, so it goes first. The pointer is null when the sheet
        // has already been deleted.
        if (sheet) delete sheet;
        session.cancel();
        // A finished task may post its result to this thread, and handling that may start more
        // work, so waiting and delivering events take turns for a few rounds.
        for (int round = 0; round < 3; ++round) {
            CullPools::user().waitForDone();
            QCoreApplication::processEvents();
        }
    }

    PhotosScopeSheet* open(PhotosScopeSheet::Counter counter = {}) {
        sheet = new PhotosScopeSheet(session, &window, std::move(counter));
        SheetButtons::open(sheet);
        return sheet;
    }
    template <typename T = QWidget> T* find(const char* name) { return child<T>(sheet.data(), name); }
    bool formWithCount() {
        // authorized() has three states: no value while undecided, then true or false. The count
        // line stays hidden until a count has landed, so this waits for both the access answer and
        // the first count.
        return waitUntil([&] { return sheet->authorized() == true && find("countLine")->isVisible(); });
    }
    // The sheet may be hidden or already deleted after closing; the QPointer covers the second
    // case.
    bool closed() { return !sheet || !sheet->isVisible(); }
    QString countLine() { return find<QLabel>("countLine")->text(); }
    // Lets every count finish and land.
    void settleCounts() {
        // The order matters: the counts finish in the pool first, then their results are delivered
        // to the sheet on this thread.
        CullPools::user().waitForDone();
        QCoreApplication::processEvents();
    }

    TestPhotoLibrary library;
    QString tripID;
    CullSession session;
    QWidget window;
    QPointer<PhotosScopeSheet> sheet;
    std::shared_ptr<CountGate> gate = std::make_shared<CountGate>();
};

} // namespace

TEST_F(PhotosScopeSheetTest, WithAccessTheFormListsAlbumsCountsAndStartsTheInitialScope) {
    open();
    ASSERT_TRUE(formWithCount());
    EXPECT_FALSE(find("asking")->isVisible());
    EXPECT_FALSE(find("refused")->isVisible());
    auto* from = find<QComboBox>("from");
    ASSERT_EQ(from->count(), 2);
    EXPECT_EQ(from->itemText(0), "Everything in Photos");
    EXPECT_EQ(from->itemText(1), "Trip (1)");
    // The initial limit of 12 months takes in the two old photos and leaves out today's.
    EXPECT_EQ(countLine(), "2 items match.");
    EXPECT_EQ(find<QSpinBox>("months")->text(), "12 months  (keeps recent photos on your phone)");

    // No album, older than 12 months, and both photos and videos.
    const PhotosSource::Scope initial{std::nullopt, std::nullopt, 12, true, true};
    EXPECT_EQ(sheet->scope(), initial);
    QTest::mouseClick(find<QPushButton>("start"), Qt::LeftButton);
    EXPECT_TRUE(closed());
    EXPECT_EQ(session.photosScope(), initial);
    // Starting hands the scope to the session, which then works on its own; the test lets it come
    // to rest before the fixture is taken down.
    EXPECT_TRUE(waitUntil([&] { return !session.isBusy(); }));
}

TEST_F(PhotosScopeSheetTest, TheChoiceMakesTheScope) {
    open();
    ASSERT_TRUE(formWithCount());
    auto* from = find<QComboBox>("from");
    from->setCurrentIndex(1);
    EXPECT_EQ(sheet->scope().albumID, tripID);
    EXPECT_EQ(sheet->scope().albumName, "Trip");
    ASSERT_TRUE(waitUntil([&] { return countLine() == "1 item matches."; }));
    from->setCurrentIndex(0);
    EXPECT_EQ(sheet->scope().albumID, std::nullopt);
    EXPECT_EQ(sheet->scope().albumName, std::nullopt);

    // The months are kept while the age limit is off, and the stepper stays within 1 to 120.
    auto* months = find<QSpinBox>("months");
    // At 30 months nothing in this library matches, so the count of 3 further down can come only
    // from the limit being switched off.
    months->setValue(30);
    press(find<QCheckBox>("olderOnly"));
    EXPECT_FALSE(months->isVisible());
    EXPECT_EQ(sheet->scope().olderThanMonths, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return countLine() == "3 items match."; }));
    press(find<QCheckBox>("olderOnly"));
    EXPECT_TRUE(months->isVisible());
    EXPECT_EQ(sheet->scope().olderThanMonths, 30);
    months->setValue(120);
    // Steps with the key because the limit has to hold for the user's own input too, not just for
    // setValue().
    QTest::keyClick(months, Qt::Key_Up);
    EXPECT_EQ(months->value(), 120);
    months->setValue(1);
    QTest::keyClick(months, Qt::Key_Down);
    EXPECT_EQ(months->value(), 1);

    // Videos only: none match, so nothing to start; both kinds off also holds "Start" back.
    press(find<QCheckBox>("photos"));
    // With photos off, videos remain, and the library holds none.
    ASSERT_TRUE(waitUntil([&] { return countLine() == "0 items match."; }));
    EXPECT_FALSE(find<QPushButton>("start")->isEnabled());
    // Videos go off before photos come back on, which leaves photos alone. The months still stand
    // at 1 from the stepper check above.
    press(find<QCheckBox>("videos"));
    press(find<QCheckBox>("photos"));
    // Photos older than a month: the two from two years ago.
    ASSERT_TRUE(waitUntil([&] { return countLine() == "2 items match."; }));
    EXPECT_FALSE(sheet->scope().includeVideos);
    EXPECT_TRUE(find<QPushButton>("start")->isEnabled());
    press(find<QCheckBox>("photos"));
    EXPECT_FALSE(find<QPushButton>("start")->isEnabled());
    // Return must not get round the disabled button: the sheet stays up, and after Escape the
    // session still has no scope.
    QTest::keyClick(sheet.data(), Qt::Key_Return);
    EXPECT_TRUE(sheet && sheet->isVisible());
    QTest::keyClick(sheet.data(), Qt::Key_Escape);
    EXPECT_TRUE(closed());
    EXPECT_EQ(session.photosScope(), std::nullopt);
}

TEST_F(PhotosScopeSheetTest, OnlyTheCurrentChoicesCountIsShown) {
    open(gate->counter(gate));
    // The count line cannot serve as a signal here, since the gate holds the first count. The
    // album list shows instead that the form has been filled.
    ASSERT_TRUE(waitUntil([&] { return sheet->albums().size() == 1; }));
    // Allowed and a kind on: "Start" does not wait for the first count.
    EXPECT_FALSE(find("countLine")->isVisible());
    EXPECT_TRUE(find<QPushButton>("start")->isEnabled());

    // 36 months is past the age of every photo in the library, so this count is 0, while the held
    // one for 12 months would give 2.
    find<QSpinBox>("months")->setValue(36);
    gate->let(36);
    ASSERT_TRUE(waitUntil([&] { return sheet->count().has_value(); }));
    EXPECT_EQ(countLine(), "0 items match.");
    EXPECT_FALSE(find<QPushButton>("start")->isEnabled());
    // The earlier choice's count lands last and is dropped.
    gate->let(12);
    // Makes sure the late result has really been delivered before the checks. Had it been taken,
    // the line would now read 2 instead of 0.
    settleCounts();
    EXPECT_EQ(sheet->count(), 0);
    EXPECT_EQ(countLine(), "0 items match.");
}

TEST_F(PhotosScopeSheetTest, RefusedAccessOffersTheAccessDialogAndTheSheetStaysAsItWas) {
    library.library().setAuthorizationStatus(PhotoAuthorization::denied);
    open();
    // Waits for a decision of either kind, so that a wrong answer fails in the next check instead
    // of running into the time limit.
    ASSERT_TRUE(waitUntil([&] { return sheet->authorized().has_value(); }));
    EXPECT_EQ(sheet->authorized(), false);
    EXPECT_TRUE(find("refused")->isVisible());
    EXPECT_FALSE(find("form")->isVisible());
    EXPECT_FALSE(find("countLine")->isVisible());
    EXPECT_FALSE(find<QPushButton>("start")->isEnabled());
    EXPECT_EQ(
        find<QLabel>("refusal")->text(),
        "Brindlow isn't allowed to read your Photos library. Turn it on in Settings ▸ Photos library, then "
        "try again.");

    QTest::mouseClick(find<QPushButton>("openPrivacySettings"), Qt::LeftButton);
    auto* access = waitForDialog<PhotoLibraryDialogs::AccessDialog>();
    ASSERT_NE(access, nullptr);
    // The access dialog starts from the stored status, which is a refusal here, so one press on
    // the box turns access on.
    EXPECT_FALSE(access->allowed());
    press(child<QCheckBox>(access, "allowed"));
    QTest::mouseClick(child<QPushButton>(access, "done"), Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return library.library().authorizationStatus() == PhotoAuthorization::authorized; }));
    EXPECT_EQ(LocalPhotoLibrary(library.path()).authorizationStatus(), PhotoAuthorization::authorized);
    // The sheet does not follow the change by itself: access is already granted in the library,
    // yet the refusal stays until the sheet is opened again.
    EXPECT_TRUE(find("refused")->isVisible());
    EXPECT_FALSE(find("form")->isVisible());
    sheet->reject();

    // Opened again, the sheet asks afresh and shows the form.
    open();
    EXPECT_TRUE(formWithCount());
}

TEST_F(PhotosScopeSheetTest, AnUndecidedLibraryAsksThroughThePrompt) {
    library.library().setAuthorizationStatus(PhotoAuthorization::notDetermined);
    PhotoLibraryDialogs::install();
    open();
    EXPECT_TRUE(find("asking")->isVisible());
    auto* prompt = waitForDialog<PhotoLibraryDialogs::AuthorizationDialog>();
    ASSERT_NE(prompt, nullptr);
    // While the prompt is open there is no decision yet, which is not the same as false: the sheet
    // goes on showing that it is asking, not the refusal.
    EXPECT_EQ(sheet->authorized(), std::nullopt);
    EXPECT_TRUE(find("asking")->isVisible());
    QTest::mouseClick(child<QPushButton>(prompt, "allow"), Qt::LeftButton);
    // After "allow" the same sheet moves on to its form without being reopened, unlike after a
    // refusal.
    ASSERT_TRUE(formWithCount());
    EXPECT_EQ(countLine(), "2 items match.");
    EXPECT_EQ(library.library().authorizationStatus(), PhotoAuthorization::authorized);
}
