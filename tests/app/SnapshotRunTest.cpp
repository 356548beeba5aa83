// The snapshot run inside the test process: its wait, the lines it prints and the files it writes,
// with short pauses and an end that leaves the process running.
#include "AppFixture.h"

#include "app/MainWindow.h"
#include "app/RootView.h"
#include "app/SnapshotRun.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>

#include <cstdio>

namespace {

// A temporary stream whose text can be read back.
class Capture {
public:
    Capture() : file_(std::tmpfile()) {}
    // Closing also deletes the file, as tmpfile() promises, so read the lines before this object
    // goes.
    ~Capture() { std::fclose(file_); }
    std::FILE* file() const { return file_; }
    // May be called again and again: each call reads from the start and leaves the position at the
    // end, so text written later is appended and the next call returns the whole output.
    QStringList lines() const {
        // C requires a flush or a repositioning between writing to a stream and reading from it.
        std::fflush(file_);
        std::rewind(file_);
        QByteArray text;
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, file_))
            text.append(buffer, qsizetype(n));
        // The line feed that ends the output would otherwise add an empty last entry, and `last()`
        // would not be the final line printed.
        return QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    std::FILE* file_;
};

// The run is handed this object's streams and a callback that captures `this`, so it has to stay
// in place until the run has finished.
struct RunToEnd {
    Capture out;
    Capture err;
    bool finished = false;

    // Runs `run` with short pauses to its end.
    void through(SnapshotRun& run) {
        run.setTiming({1, 1});
        run.setStreams(out.file(), err.file());
        run.setFinish([this] { finished = true; });
        run.start();
        // The callback fires from the event loop, which has to turn here. On a timeout ASSERT_TRUE
        // leaves this helper alone: the test records the failure and goes on to its own checks.
        ASSERT_TRUE(EventLoop::waitUntil([this] { return finished; }));
    }
};

QStringList waiting(const QStringList& lines) {
    return lines.filter(QStringLiteral("snapshot: waiting"));
}

// No folder is opened, so the session never leaves the idle phase and has no item to match
// "none.jpg".
TEST(SnapshotRun, AnIdleSessionEndsTheWaitAtTheSixthPollAndStillTakesTheWindows) {
    QTemporaryDir out;
    AppModels models;
    QLabel window(QStringLiteral("a window"));
    window.resize(320, 200);
    window.show();
    models.session.setShowSpaceSummary(true);

    SnapshotRun run(models.session,
                    {out.filePath(QStringLiteral("shot.png")), QStringLiteral("none.jpg"), false, false});
    RunToEnd result;
    result.through(run);
    const QStringList lines = result.out.lines();
    // Stops the test before `first()` and `last()`, which must not be called on an empty list.
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines.first(), QStringLiteral("snapshot: started"));
    // Comparing with a list of one entry also shows that the state is printed once, however often
    // the run polls. The space at the end belongs to the line.
    EXPECT_EQ(waiting(lines), QStringList{QStringLiteral("snapshot: waiting phase=idle 0/0 ")});
    EXPECT_TRUE(lines.contains(QStringLiteral("snapshot: phase ready=false items=0")));
    EXPECT_TRUE(lines.contains(QStringLiteral("snapshot: windows=1")));
    // The platform may place the window anywhere, so its position is read back, while the size is
    // the one set above.
    EXPECT_TRUE(lines.contains(
        QStringLiteral("snapshot window frame (%1.0, %2.0, 320.0, 200.0) content (0.0, 0.0, 320.0, 200.0)")
            .arg(window.geometry().x())
            .arg(window.geometry().y())))
        << lines.join(u'\n');
    EXPECT_EQ(lines.last(), QStringLiteral("snapshot: done"));
    // Without --space the summary is shut, also when it was open.
    EXPECT_FALSE(models.session.showSpaceSummary());
    // An image that fails to load has the size 0x0, so comparing sizes also proves that the file
    // exists and can be read.
    EXPECT_EQ(QImage(out.filePath(QStringLiteral("shot.png"))).size(), QSize(320, 200));
    EXPECT_EQ(QImage(out.filePath(QStringLiteral("shot.layer.png"))).size(), QSize(320, 200));
    EXPECT_TRUE(result.err.lines().isEmpty());
}

TEST(SnapshotRun, AReadyCullIsTakenAtOnceWithTheSelectionSpaceAndCompareAsked) {
    QTemporaryDir folder;
    QTemporaryDir out;
    AppModels models;
    ASSERT_TRUE(models.openShoot(folder.path()));
    // Points at an item of the models and is read again after the run, so the item has to stay
    // where it is until then.
    const MediaItem* frame = models.itemNamed(QStringLiteral("DSC_0102.jpg"));
    ASSERT_TRUE(frame);
    QLabel first(QStringLiteral("first"));
    first.show();
    QLabel second(QStringLiteral("second"));
    second.show();

    SnapshotRun run(models.session,
                    {out.filePath(QStringLiteral("shot")), QStringLiteral("DSC_0102.jpg"), true, true});
    RunToEnd result;
    result.through(run);
    const QStringList lines = result.out.lines();
    EXPECT_EQ(waiting(lines).size(), 1);
    // `value(0)` gives an empty string when there is no such line; the check before it doesn't
    // stop the test, and indexing would then go out of range.
    EXPECT_TRUE(waiting(lines).value(0).startsWith(QStringLiteral("snapshot: waiting phase=ready ")));
    EXPECT_TRUE(lines.contains(QStringLiteral("snapshot: phase ready=true items=9")));
    EXPECT_EQ(models.session.selection(), frame->id);
    EXPECT_TRUE(models.session.showSpaceSummary());
    EXPECT_FALSE(models.session.compareIDs().empty());
    // Windows in the order they were made: the first under the name given, without an extension.
    EXPECT_TRUE(lines.contains(QStringLiteral("snapshot: windows=2")));
    EXPECT_EQ(lines.filter(QStringLiteral("snapshot window frame")).size(), 2);
    // The first window takes the name as given, and its layer file gets ".layer.png"; the second
    // adds ".w1" before either ending. "shot" has no extension, so QImage tells its format from
    // the content.
    for (const char* name : {"shot", "shot.layer.png", "shot.w1.png", "shot.w1.layer.png"})
        EXPECT_FALSE(QImage(out.filePath(QString::fromLatin1(name))).isNull()) << name;
    EXPECT_EQ(QImage(out.filePath(QStringLiteral("shot"))).size(), first.size());
    EXPECT_EQ(QImage(out.filePath(QStringLiteral("shot.w1.png"))).size(), second.size());
}

TEST(SnapshotRun, SaysOnTheErrorStreamWhatItCouldNotWriteAndStillEndsAsUsual) {
    QTemporaryDir folder;
    AppModels models;
    // The folder in this path is never created, so opening a file there for writing fails.
    const QString missing = folder.filePath(QStringLiteral("no such folder/shot.png"));

    // No window at all: nothing to write, and the run says so.
    {
        // The inner scope ends this run before the label below is made, so it finds no window to
        // write.
        SnapshotRun run(models.session, {missing, {}, false, false});
        RunToEnd result;
        result.through(run);
        EXPECT_TRUE(result.out.lines().contains(QStringLiteral("snapshot: windows=0")));
        EXPECT_EQ(result.out.lines().last(), QStringLiteral("snapshot: done"));
        // Comparing the whole list rules out a message per file as well.
        EXPECT_EQ(result.err.lines(),
                  QStringList{QStringLiteral("snapshot: no window is visible; nothing was written")});
    }
    // A window whose files cannot be written: both files named, the frame line still printed.
    QLabel window(QStringLiteral("a window"));
    window.show();
    SnapshotRun run(models.session, {missing, {}, false, false});
    RunToEnd result;
    result.through(run);
    EXPECT_EQ(result.out.lines().filter(QStringLiteral("snapshot window frame")).size(), 1);
    EXPECT_EQ(result.out.lines().last(), QStringLiteral("snapshot: done"));
    const QStringList errors = result.err.lines();
    // The three entries are indexed below, so a different count has to end the test here.
    ASSERT_EQ(errors.size(), 3) << errors.join(u'\n').toStdString();
    // Only the start is compared, which leaves the rest of the message open.
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("snapshot: could not write ") + missing));
    EXPECT_TRUE(errors[1].contains(QStringLiteral("shot.layer.png")));
    EXPECT_EQ(errors[2], QStringLiteral("snapshot: no window could be written"));
}

TEST(LaunchOptionsInWindow, SectionOpenAndSnapshotApplyOnceWhenTheWindowShows) {
    QTemporaryDir folder;
    ASSERT_EQ(SelfTest::buildShoot(QUrl::fromLocalFile(folder.path())), 0);
    AppModels models;
    // A relative path shows that --open is resolved against the current directory: the root is
    // compared with the absolute folder further down.
    const QString relative = QDir::current().relativeFilePath(folder.path());
    // A wrong-case section clears it; --snapshot given last starts no run.
    MainWindow window(
        models.session, models.volumes, models.archive, models.library,
        LaunchOptions::parse({"brindlow", "--section", "Archive", "--open", relative, "--snapshot"}));
    RootView& root = *window.rootView();
    // Building the window applies none of the options yet: the section is still cull and nothing
    // has been opened.
    EXPECT_EQ(root.section(), AppSection::cull);
    EXPECT_EQ(models.session.phase(), CullSession::Phase::idle);
    window.show();
    // "Archive" matches no section because of its capital A. The section becomes empty rather than
    // staying at cull, yet the screen shown is still the cull view.
    EXPECT_EQ(root.section(), std::nullopt);
    EXPECT_EQ(root.screen()->objectName(), QStringLiteral("cullView"));
    EXPECT_EQ(root.snapshotRun(), nullptr);
    ASSERT_FALSE(models.session.roots().empty());
    EXPECT_EQ(models.session.roots().front(), QUrl::fromLocalFile(folder.path()));
    // Opening goes on in the event loop. The second window needs a cull that already holds items,
    // so wait for it here.
    ASSERT_TRUE(EventLoop::waitUntil([&] { return models.session.phase() == CullSession::Phase::ready; }));
    window.hide();

    // --open leaves a cull that holds items alone.
    QTemporaryDir other;
    ASSERT_EQ(SelfTest::buildShoot(QUrl::fromLocalFile(other.path())), 0);
    // The options come in the other order, and "library" in lower case is accepted. The section
    // applies although --open is passed over, so the one doesn't depend on the other.
    MainWindow second(models.session, models.volumes, models.archive, models.library,
                      LaunchOptions::parse({"brindlow", "--open", other.path(), "--section", "library"}));
    second.show();
    EXPECT_EQ(models.session.roots().front(), QUrl::fromLocalFile(folder.path()));
    EXPECT_EQ(models.session.phase(), CullSession::Phase::ready);
    EXPECT_EQ(second.rootView()->section(), AppSection::library);
}

} // namespace
