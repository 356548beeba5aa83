// The cull section in a real 1400 × 880 window: the welcome screen with drives, saved culls and a
// message, the scan progress, and the workspace on the demonstration shoot with its overlays and
// sheets.
#include "Screens.h"

#include "cull/CullSession.h"
#include "cull/SessionStore.h"
#include "media/ThumbnailProvider.h"
#include "media/VolumeMonitor.h"
#include "selftest/Shoot.h"
#include "support/EventLoop.h"
#include "support/TestDrives.h"
#include "ui/common/Presenter.h"
#include "ui/common/ThumbView.h"
#include "ui/cull/ComparePane.h"
#include "ui/cull/CompareView.h"
#include "ui/cull/CullView.h"
#include "ui/cull/CullWorkspace.h"
#include "ui/cull/GridCell.h"
#include "ui/cull/LoupeView.h"

#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QToolBar>

namespace {

// The main window as it holds the cull section: CullView in the middle, its toolbar at the top, and
// the sheet it presents drawn over it below the toolbar.
class Frame : public QMainWindow {
public:
    Frame() {
        volumes = std::make_unique<VolumeMonitor>([](const VolumeInfo&) {});
        session = std::make_unique<CullSession>();
        view = new CullView(*session, *volumes);
        setCentralWidget(view);
        host(view->toolBar());
        connect(view, &CullView::toolBarChanged, this, &Frame::host);
        setFixedSize(1400, 880);
        sheet = new QLabel(this);
        sheet->setFrameShape(QFrame::Box);
        sheet->hide();
    }
    ~Frame() override {
        // The screens and their sheets go before the session and the monitor they read.
        delete takeCentralWidget();
        session.reset();
        volumes.reset();
        drives.clear();
    }
    void host(QToolBar* bar) {
        if (bar) addToolBar(bar);
    }
    CullWorkspace* workspace() const { return view->workspace(); }
    // Takes the picture of the sheet up now; false while there is none.
    bool drawSheet() {
        QDialog* dialog = Presenter::of(this).current();
        if (!dialog || !dialog->isVisible()) return false;
        const QPixmap picture = dialog->grab();
        sheet->setPixmap(picture);
        const int top =
            workspace() && workspace()->toolBar() ? workspace()->toolBar()->geometry().bottom() : 0;
        sheet->setGeometry((width() - picture.width()) / 2, top, picture.width() + 2, picture.height() + 2);
        sheet->show();
        sheet->raise();
        return true;
    }

    std::vector<TestDrive> drives;
    std::unique_ptr<VolumeMonitor> volumes;
    std::unique_ptr<CullSession> session;
    CullView* view = nullptr;
    QLabel* sheet = nullptr;
};

bool thumbnailsIn(const CullSession& session) {
    for (const QUuid& id : session.visible())
        if (auto item = session.item(id);
            item && !item->isCloudOnly &&
            !ThumbnailProvider::shared().cached(*item, GridCell::thumbnailPixels))
            return false;
    return true;
}

SessionStore::Saved saved(const QString& title, std::vector<QUrl> roots,
                          std::optional<PhotosSource::Scope> scope, int items, int flagged,
                          const QDateTime& at) {
    SessionStore::Saved s;
    s.roots = std::move(roots);
    s.photosScope = scope;
    s.key = scope ? SessionStore::key(*scope) : SessionStore::key(s.roots);
    s.title = title;
    s.savedAt = at;
    for (int i = 0; i < items; ++i) {
        MediaItem item(QUrl::fromLocalFile(QStringLiteral("/media/old/%1.jpg").arg(i)), {}, MediaKind::photo,
                       1000, 0, at, at, std::nullopt);
        if (i < flagged) item.flag = i % 3 ? CullFlag::pick : CullFlag::reject;
        s.items.push_back(item);
    }
    return s;
}

enum class Demo { filter, loupe, compare, apply, summary };

// The workspace on the demonstration shoot, opened as the program opens a folder, in `state`.
Shot demoShot(const QString& shoot, const QString& name, Demo state) {
    auto frame = std::make_unique<Frame>();
    Frame* f = frame.get();
    (*f->session).open({QUrl::fromLocalFile(shoot)});
    bool arranged = false;
    return {name, std::move(frame), [f, state, arranged]() mutable {
                CullSession& session = *f->session;
                CullWorkspace* workspace = f->workspace();
                if (session.phase() != CullSession::Phase::ready || !workspace) return false;
                if (!arranged) {
                    arranged = true;
                    if (state != Demo::summary) session.setShowSpaceSummary(false);
                    if (state == Demo::filter) session.setFilter(CullFilter::groups);
                    // The burst's first frame: the one the loupe and the compare start from.
                    for (const QUuid& id : session.visible())
                        if (session.item(id)->groupID) {
                            session.setSelection(id);
                            break;
                        }
                    if (state == Demo::loupe || state == Demo::compare) workspace->setLoupe(true);
                    if (state == Demo::compare) session.startCompare();
                    if (state == Demo::apply) {
                        std::vector<QUuid> rejects;
                        for (const MediaItem& item : session.items())
                            if (item.issues.contains(MediaIssues::blurry)) rejects.push_back(item.id);
                        session.setFlag(CullFlag::reject, rejects);
                        session.setFlag(CullFlag::pick, std::vector<QUuid>{session.visible().back()});
                        workspace->setShowApply(true);
                    }
                }
                if (!thumbnailsIn(session)) return false;
                // The inspector's preview of the selection.
                if (const auto selected = session.selectedItem();
                    selected && !ThumbnailProvider::shared().cached(*selected, 1200))
                    return false;
                if (state == Demo::loupe) {
                    auto* picture = workspace->loupeView()->findChild<ThumbView*>();
                    if (!picture || (picture->image().isNull() && !picture->failed())) return false;
                }
                if (state == Demo::compare)
                    for (ComparePane* pane : workspace->compareView()->panes())
                        if (!pane->hasAnswered()) return false;
                if (state == Demo::apply || state == Demo::summary) return f->drawSheet();
                return true;
            }};
}

} // namespace

std::vector<Shot> cullSectionScreen(ShotContext& context) {
    std::vector<Shot> shots;

    // Welcome, with two drives, three saved culls and the message of a scan that found nothing.
    {
        const QDateTime now = QDateTime::currentDateTime();
        // The list is newest first by the files' times: the oldest is written first.
        SessionStore::save(
            saved(QStringLiteral("Wedding of Anna Kowalczyk and Tomasz Nowak — second shooter"),
                  {QUrl::fromLocalFile("/media/old/Wedding")}, std::nullopt, 3518, 0, now.addDays(-9)),
            {});
        SessionStore::save(
            saved(QStringLiteral("Recents"), {}, PhotosSource::Scope{}, 12408, 96, now.addDays(-1)), {});
        SessionStore::save(saved(QStringLiteral("Iceland 2025"),
                                 {QUrl::fromLocalFile("/media/old/Iceland 2025")}, std::nullopt, 1843, 1210,
                                 now.addSecs(-3 * 3600)),
                           {});
        std::vector<TestDrive> drives;
        if (TestDrives::whyUnavailable({TestDrives::Kind::ExfatCard, TestDrives::Kind::Ext4}).isEmpty()) {
            drives.push_back(TestDrives::exfatCard("EOS_DIGITAL", 96));
            drives.push_back(TestDrives::ext4("Archive A", 128));
        }
        auto frame = std::make_unique<Frame>();
        frame->drives = std::move(drives);
        (*frame->session).setLastMessage(QStringLiteral("No photos or videos found there."));
        // The saved culls are read in the background and go from disk below: the screen shows
        // them once the list is announced, which is waited for here.
        bool announced = false;
        const QMetaObject::Connection listed = QObject::connect(
            frame->session.get(), &CullSession::recentSessionsChanged, [&announced] { announced = true; });
        EventLoop::waitUntil([&announced] { return announced; });
        QObject::disconnect(listed);
        // Wrapped lines take their height once the window has its width: a few rounds of layout.
        int rounds = 0;
        shots.push_back(
            {QStringLiteral("welcome"), std::move(frame), [rounds]() mutable { return ++rounds > 5; }});
        for (const SessionStore::Summary& summary : SessionStore::recent(8))
            SessionStore::remove(summary.key);
    }

    // Progress: before the first total, then counting.
    {
        auto frame = std::make_unique<Frame>();
        (*frame->session).setStatusText(QStringLiteral("Finding photos and videos…"));
        (*frame->session).setPhase(CullSession::Phase::scanning);
        shots.push_back({QStringLiteral("progress-indeterminate"), std::move(frame), {}});
        frame = std::make_unique<Frame>();
        (*frame->session).setStatusText(QStringLiteral("Reading 5 photos and videos…"));
        (*frame->session).setPhase(CullSession::Phase::reading);
        (*frame->session).setProgressTotal(5);
        (*frame->session).setProgressDone(2);
        shots.push_back({QStringLiteral("progress-2-of-5"), std::move(frame), {}});
    }

    const QString shoot = context.scratch + QStringLiteral("/Demo shoot");
    SelfTest::buildShoot(QUrl::fromLocalFile(shoot));
    shots.push_back(demoShot(shoot, QStringLiteral("workspace-filter"), Demo::filter));
    shots.push_back(demoShot(shoot, QStringLiteral("loupe"), Demo::loupe));
    shots.push_back(demoShot(shoot, QStringLiteral("compare-over-loupe"), Demo::compare));
    shots.push_back(demoShot(shoot, QStringLiteral("apply-sheet"), Demo::apply));
    shots.push_back(demoShot(shoot, QStringLiteral("space-summary"), Demo::summary));
    return shots;
}
