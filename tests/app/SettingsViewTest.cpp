// The settings window, driven through its real controls: every end of every control, what is
// stored, and what a ready cull does with a change.
#include "app/SettingsView.h"

#include "catalog/Catalog.h"
#include "core/Url.h"
#include "cull/CullPools.h"
#include "cull/CullSession.h"
#include "selftest/Shoot.h"
#include "support/EventLoop.h"
#include "support/FileManagerBus.h"
#include "support/TempFiles.h"
#include "ui/common/PhotoLibraryDialogs.h"

#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Finds a control by object name and exact kind, so a QSpinBox is not found as a QDoubleSpinBox.
// EXPECT does not stop the test, but it prints the missing name before a caller goes on to use the
// null.
template <typename T> T* control(QWidget& view, const char* name) {
    T* found = view.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The stored "CullSettings" value, read back as any later launch would.
QJsonObject stored() {
    const QVariant value = QSettings(QStringLiteral("Brindlow"), QStringLiteral("Brindlow"))
                               .value(QStringLiteral("CullSettings"));
    // The value may come back as bytes or as a string, depending on how the settings were stored,
    // and both are turned into bytes for the parser. A missing or unreadable value ends as an
    // empty object, in which every key is undefined.
    const QByteArray bytes =
        value.typeId() == QMetaType::QByteArray ? value.toByteArray() : value.toString().toUtf8();
    return QJsonDocument::fromJson(bytes).object();
}

// Looks at the start only, so a test can pin the part of a caption that carries the number without
// repeating the explanation after it. The label itself needs no object name.
bool anyLabelStartsWith(QWidget& view, const QString& start) {
    for (QLabel* label : view.findChildren<QLabel*>())
        if (label->text().startsWith(start)) return true;
    return false;
}

// Call this before creating a CullSession, which picks up the stored value. Tests that change a
// setting call it again at the end, so that their values do not reach the next one.
void forgetStoredSettings() {
    QSettings(QStringLiteral("Brindlow"), QStringLiteral("Brindlow")).remove(QStringLiteral("CullSettings"));
}

} // namespace

TEST(SettingsView, TheDefaultsShowAsWritten) {
    forgetStoredSettings();
    CullSession session;
    SettingsView view(session);
    EXPECT_EQ(view.size(), QSize(540, 600));
    EXPECT_TRUE(anyLabelStartsWith(view, QStringLiteral("Focus score 70. Raise it")));
    EXPECT_TRUE(anyLabelStartsWith(view, QStringLiteral("Burst: frames within 2.0 s")));
    EXPECT_TRUE(
        anyLabelStartsWith(view, QStringLiteral("Compare look-alikes taken within 180 s of each other")));
    EXPECT_TRUE(anyLabelStartsWith(view, QStringLiteral("“Big videos” are 500 MB or more")));
    // The middle is worked out from the slider's own ends, so the check holds whatever scale the
    // slider uses inside.
    QSlider* similarity = control<QSlider>(view, "similarity");
    EXPECT_EQ(similarity->value(), (similarity->minimum() + similarity->maximum()) / 2);
    EXPECT_TRUE(control<QCheckBox>(view, "autoAdvance")->isChecked());
    EXPECT_FALSE(control<QCheckBox>(view, "requireTwoCopies")->isChecked());
    EXPECT_EQ(control<QPushButton>(view, "revealSupportFolder")->text(),
              QStringLiteral("Show in File Manager"));
}

// Each control is taken to an end and then pushed one step further, which must change nothing.
// That proves the limit itself, not just that the value can be reached.
TEST(SettingsView, EveryControlStopsAtItsEndsAndEachStepIsStored) {
    forgetStoredSettings();
    CullSession session;
    SettingsView view(session);
    view.show();

    // The slider counts in units of 5, so Home is position 3 for a score of 15, one step right is
    // 4 for 20, and End is 60 for 300.
    QSlider* blur = control<QSlider>(view, "blurThreshold");
    QTest::keyClick(blur, Qt::Key_Home);
    EXPECT_EQ(session.settings().blurThreshold, 15);
    // Two endings are tried because "Focus score 15" alone would also match 150.
    EXPECT_TRUE(anyLabelStartsWith(view, QStringLiteral("Focus score 15 ")) ||
                anyLabelStartsWith(view, QStringLiteral("Focus score 15.")));
    QTest::keyClick(blur, Qt::Key_Right);
    EXPECT_EQ(session.settings().blurThreshold, 20); // steps of 5 only
    // Read in the middle of the test on purpose: a change is stored as it is made, not when the
    // window closes.
    EXPECT_EQ(stored().value(QStringLiteral("blurThreshold")).toDouble(), 20);
    QTest::keyClick(blur, Qt::Key_End);
    EXPECT_EQ(session.settings().blurThreshold, 300);
    QTest::keyClick(blur, Qt::Key_Right);
    EXPECT_EQ(session.settings().blurThreshold, 300);

    QSlider* similarity = control<QSlider>(view, "similarity");
    QTest::keyClick(similarity, Qt::Key_Home);
    EXPECT_EQ(session.settings().similarity, 0);
    QTest::keyClick(similarity, Qt::Key_End);
    EXPECT_EQ(session.settings().similarity, 1);

    QDoubleSpinBox* burst = control<QDoubleSpinBox>(view, "burstGap");
    // At 0.5 a step down stays put, and a step up gives 1.0, so the lower limit is 0.5 and the
    // step is 0.5 too.
    burst->setValue(0.5);
    burst->stepDown();
    EXPECT_EQ(session.settings().burstGap, 0.5);
    burst->stepUp();
    EXPECT_EQ(session.settings().burstGap, 1.0);
    burst->setValue(10);
    burst->stepUp();
    EXPECT_EQ(session.settings().burstGap, 10);
    // The caption keeps one decimal for whole numbers as well, so 10 reads "10.0 s".
    EXPECT_TRUE(anyLabelStartsWith(view, QStringLiteral("Burst: frames within 10.0 s")));

    QSpinBox* window = control<QSpinBox>(view, "similarWindow");
    window->setValue(10);
    window->stepDown();
    EXPECT_EQ(session.settings().similarWindow, 10);
    window->setValue(3600);
    window->stepUp();
    EXPECT_EQ(session.settings().similarWindow, 3600);
    EXPECT_TRUE(anyLabelStartsWith(view, QStringLiteral("Compare look-alikes taken within 3600 s")));

    QSpinBox* bigVideo = control<QSpinBox>(view, "largeVideoMB");
    bigVideo->setValue(100);
    bigVideo->stepDown();
    EXPECT_EQ(session.settings().largeVideoMB, 100);
    bigVideo->setValue(5000);
    bigVideo->stepUp();
    EXPECT_EQ(session.settings().largeVideoMB, 5000);
    EXPECT_TRUE(anyLabelStartsWith(view, QStringLiteral("“Big videos” are 5000 MB or more")));

    // Both boxes are flipped from their defaults: auto-advance goes from on to off, two copies
    // from off to on.
    QTest::mouseClick(control<QCheckBox>(view, "autoAdvance"), Qt::LeftButton);
    QTest::mouseClick(control<QCheckBox>(view, "requireTwoCopies"), Qt::LeftButton);

    const QJsonObject json = stored();
    EXPECT_EQ(json.value(QStringLiteral("blurThreshold")).toDouble(), 300);
    EXPECT_EQ(json.value(QStringLiteral("similarity")).toDouble(), 1);
    EXPECT_EQ(json.value(QStringLiteral("burstGap")).toDouble(), 10);
    EXPECT_EQ(json.value(QStringLiteral("similarWindow")).toDouble(), 3600);
    EXPECT_EQ(json.value(QStringLiteral("largeVideoMB")).toDouble(), 5000);
    // The fallback passed to toBool is the opposite of what is expected, here and on the next
    // line, so a key that was never written fails the check instead of passing by default.
    EXPECT_FALSE(json.value(QStringLiteral("autoAdvance")).toBool(true));
    EXPECT_TRUE(json.value(QStringLiteral("requireTwoCopies")).toBool(false));

    // A later launch reads them back.
    CullSession relaunched;
    SettingsView again(relaunched);
    EXPECT_TRUE(control<QCheckBox>(again, "requireTwoCopies")->isChecked());
    EXPECT_EQ(control<QSlider>(again, "blurThreshold")->value() * 5, 300);
    forgetStoredSettings();
}

// The views know nothing of each other and share only the session, so a change goes from one
// control through the session to the other view. Each is tried as the source once, and no event
// loop runs in between, so the update has to be immediate.
TEST(SettingsView, TwoViewsOfOneSessionMirrorEachOtherAtOnce) {
    forgetStoredSettings();
    CullSession session;
    SettingsView first(session);
    SettingsView second(session);
    QTest::mouseClick(control<QCheckBox>(first, "requireTwoCopies"), Qt::LeftButton);
    EXPECT_TRUE(control<QCheckBox>(second, "requireTwoCopies")->isChecked());
    control<QSpinBox>(second, "similarWindow")->setValue(600);
    EXPECT_EQ(control<QSpinBox>(first, "similarWindow")->value(), 600);
    EXPECT_TRUE(anyLabelStartsWith(first, QStringLiteral("Compare look-alikes taken within 600 s")));
    forgetStoredSettings();
}

TEST(SettingsView, AChangeInAReadyCullRegroupsAndKeepsTheFlags) {
    forgetStoredSettings();
    TempFolder folder;
    ASSERT_EQ(SelfTest::buildShoot(Url::fromPath(folder.path())), 0);
    CullSession session;
    session.open({Url::fromPath(folder.path())});
    ASSERT_TRUE(EventLoop::waitUntil([&] { return session.phase() == CullSession::Phase::ready; }));
    // The item is remembered by id because grouping again may move it to another place in the
    // list.
    const auto id = session.items().front().id;
    session.setFlag(CullFlag::pick, std::vector<QUuid>{id}, false);

    SettingsView view(session);
    // The spies are attached once the cull is ready, so signals from opening the folder are not
    // taken for the effect of the change.
    QSignalSpy regrouped(&session, &CullSession::groupsChanged);
    QSignalSpy itemsSet(&session, &CullSession::itemsChanged);
    QTest::keyClick(control<QSlider>(view, "similarity"), Qt::Key_Home);
    // The setting itself changes at once; only the grouping that follows from it comes later.
    EXPECT_EQ(session.settings().similarity, 0);
    // Grouped again with the new threshold, in the background, and installed when it is back.
    ASSERT_TRUE(EventLoop::waitUntil([&] { return regrouped.count() + itemsSet.count() >= 1; }));
    // Looks in the list as it stands after the regrouping, where a lost flag would show.
    const auto item = std::find_if(session.items().begin(), session.items().end(),
                                   [&](const MediaItem& each) { return each.id == id; });
    ASSERT_NE(item, session.items().end());
    EXPECT_EQ(item->flag, CullFlag::pick);

    // The order matters: close the session, let both pools finish, then run the loop briefly for
    // results already posted to this thread. Otherwise background work could still be using the
    // folder or storing something while the test clears up.
    session.close();
    CullPools::utility().waitForDone();
    CullPools::saves().waitForDone();
    EventLoop::run(50);
    forgetStoredSettings();
}

TEST(SettingsView, TheLibraryFolderIsWrittenFromTheHomeFolder) {
    struct Case {
        QString folder, home, shown;
    };
    // A slash at the end of the home folder makes no difference. "/home/anabel" begins with the
    // same letters as "/home/ana" but is another folder, so it is written in full. A home of "/"
    // is not shortened either, or every path on the machine would start with "~".
    const Case cases[] = {
        {"/home/ana/.local/share/Brindlow", "/home/ana", "Catalog and previews: ~/.local/share/Brindlow"},
        {"/home/ana/.local/share/Brindlow", "/home/ana/", "Catalog and previews: ~/.local/share/Brindlow"},
        {"/home/anabel/.local/share/Brindlow", "/home/ana",
         "Catalog and previews: /home/anabel/.local/share/Brindlow"},
        {"/data/Brindlow", "/home/ana", "Catalog and previews: /data/Brindlow"},
        {"/Brindlow", "/", "Catalog and previews: /Brindlow"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsView::libraryCaption(c.folder, c.home), c.shown) << c.folder.toStdString();

    CullSession session;
    SettingsView view(session);
    // Ties the label to the function tested above, this time with the real support folder and
    // home.
    EXPECT_EQ(control<QLabel>(view, "libraryCaption")->text(),
              SettingsView::libraryCaption(Url::path(Catalog::supportDirectory()), QDir::homePath()));
}

TEST(SettingsView, RevealingAMissingSupportFolderCreatesItFirst) {
    QString whyNot;
    FileManagerBus* bus = FileManagerBus::shared(&whyNot);
    if (!bus) GTEST_SKIP() << whyNot.toStdString();
    bus->clear();
    const QString folder = Url::path(Catalog::supportDirectory());
    CullSession session;
    SettingsView view(session);
    // Removed only after the view has been built, so it must be the button press that creates the
    // folder again. This deletes whatever the support folder holds, so a test must not count on
    // content left there by an earlier one.
    ASSERT_TRUE(QDir(folder).removeRecursively());

    QTest::mouseClick(control<QPushButton>(view, "revealSupportFolder"), Qt::LeftButton);
    // Checked without waiting, because the folder has to exist before the file manager is asked to
    // show it. The request itself travels over the bus and is waited for below.
    EXPECT_TRUE(QFileInfo(folder).isDir());
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !bus->shown().isEmpty(); }));
    EXPECT_EQ(bus->shown(), QStringList{QUrl::fromLocalFile(folder).toString()});
}

TEST(SettingsView, PhotosLibraryAccessOpensTheAccessDialogOverTheWindow) {
    CullSession session;
    SettingsView* window = SettingsView::showWindow(session);
    EXPECT_EQ(SettingsView::showWindow(session), window); // one window, raised again
    // Qt leaves this window out when it decides whether the last window has closed, so an open
    // settings window does not keep the application running.
    EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose));
    QTest::mouseClick(control<QPushButton>(*window, "photosLibraryAccess"), Qt::LeftButton);
    auto* dialog = window->findChild<PhotoLibraryDialogs::AccessDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    dialog->reject();
    window->close();
    // Carries out deletions that are still pending while the session is alive. The window refers
    // to that session, a local which is gone when the test returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
