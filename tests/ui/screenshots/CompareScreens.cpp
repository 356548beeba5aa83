// The compare view's screenshots: two panes at fit, three panes, four at "100%" with peaking, and a
// pane whose picture never comes.
#include "Screens.h"

#include "cull/CullSession.h"
#include "ui/cull/ComparePane.h"
#include "ui/cull/CompareView.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The compare view over a cull of its own, which it outlives by nothing.
class CompareShot : public QWidget {
public:
    // The session is filled in steps that build on each other: the items are installed, then the
    // ones to compare are named by id, and only then is the view made, so it starts with its panes
    // known. The ids keep the order of the items.
    CompareShot(std::vector<MediaItem> items, const std::vector<MediaGroup>& groups)
        : session_(std::make_unique<CullSession>()) {
        session_->install(items, groups, false);
        std::vector<QUuid> ids;
        for (const MediaItem& item : items)
            ids.push_back(item.id);
        session_->setCompareIDs(ids);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        view_ = new CompareView(*session_, this);
        column->addWidget(view_);
        resize(1280, 800);
    }
    // The view has to go while session_ is alive. Left to QWidget's destructor, which deletes
    // children after the members are gone, it would outlive the session it refers to.
    ~CompareShot() override { delete view_; }

    CompareView* view() const { return view_; }
    QSize sizeHint() const override { return {1280, 800}; }
    // True once every pane has its peaking answer. The screenshot waits for this, and a view
    // without panes counts as loaded.
    bool loaded() const {
        for (const ComparePane* pane : view_->panes())
            if (!pane->peakingAnswered()) return false;
        return true;
    }

private:
    std::unique_ptr<CullSession> session_;
    CompareView* view_ = nullptr;
};

// A burst frame: sky, sun, hills and a fence whose posts are sharp, shifted a little per frame.
QString writeFrame(const QString& path, QSize size, int frame) {
    // A new QImage holds undefined pixels; the sky is painted first and covers them all.
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(60, 120, 195));
    sky.setColorAt(1, QColor(205, 225, 245));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 205, 50));
    p.drawEllipse(QPointF(size.width() * 0.72, size.height() * 0.25), size.height() * 0.1,
                  size.height() * 0.1);
    // The hills are ellipses centred below the lower edge, so only their tops show. This one has
    // its centre at 1.1 and its radius at 0.45 of the height, so it rises to 0.65.
    p.setBrush(QColor(70, 140, 70));
    p.drawEllipse(QPointF(size.width() * 0.2, size.height() * 1.1), size.width() * 0.5, size.height() * 0.45);
    p.setBrush(QColor(50, 115, 60));
    p.drawEllipse(QPointF(size.width() * 0.85, size.height() * 1.15), size.width() * 0.45,
                  size.height() * 0.5);
    p.setPen(QPen(QColor(90, 60, 40), size.width() / 300.0));
    const double base = size.height() * 0.8;
    for (int i = 0; i < 24; ++i) {
        // Posts stand 0.04 of the width apart, and each frame moves them by 0.01. In a picture
        // 3000 wide, post 2 of frame 1 is at 0.09 × 3000 = 270. The last post of frame 3 is at
        // 0.95, still inside.
        const double x = size.width() * (0.04 * i + 0.01 * frame);
        p.drawLine(QPointF(x, base), QPointF(x, base - size.height() * 0.12));
    }
    p.drawLine(QPointF(0, base - size.height() * 0.09), QPointF(size.width(), base - size.height() * 0.09));
    // The painter must let go of the image before it is saved.
    p.end();
    image.save(path, "JPEG", 92);
    return path;
}

// The date, the size in bytes and the sharpness are given rather than read from the file, so the
// pictures come out the same on each run.
MediaItem frameItem(const QString& path, const QString& name, double sharpness) {
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    MediaItem item(QUrl::fromLocalFile(path), {}, MediaKind::photo, 4'000'000, 0, date, date, std::nullopt);
    item.name = name;
    item.sharpness = sharpness;
    return item;
}

// Four frames of a burst, the first its best pick, the second with closed eyes, the third rejected.
std::pair<std::vector<MediaItem>, std::vector<MediaGroup>> burst(ShotContext& context, int count) {
    std::vector<MediaItem> items;
    // One value per frame, so count may be at most 4. It must be at least 1, as the first item is
    // used below without a check.
    const double sharpness[] = {412.6, 388.1, 120.4, 301.9};
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("IMG_%1.JPG").arg(4120 + i);
        const QString path = context.scratch + u'/' + name;
        // The second frame is upright, so panes of different shapes stand side by side. Calls with
        // other counts write the same names again, but a frame's drawing depends only on its
        // index, so an earlier view's files keep their contents.
        writeFrame(path, i == 1 ? QSize(2000, 3000) : QSize(3000, 2000), i);
        items.push_back(frameItem(path, name, sharpness[i]));
    }
    MediaGroup group{QUuid::createUuid(), GroupKind::burst, {}, items.front().id};
    // Items and group have to name each other: each item carries the group's id, and the group
    // lists its members in frame order. The first item is already entered as the best one.
    for (MediaItem& item : items) {
        item.groupID = group.id;
        group.memberIDs.push_back(item.id);
    }
    items.front().isBestInGroup = true;
    items.front().flag = CullFlag::pick;
    // The marks on later frames depend on the count, so a burst of two has closed eyes but no
    // reject.
    if (count > 1) items[1].eyesClosed = 1;
    if (count > 2) items[2].flag = CullFlag::reject;
    return {items, {group}};
}

// Pairs the widget with a check for when its picture can be taken. The check says no until the
// panes have loaded, then runs `prepare` once, however often it is called. Its plain pointer stays
// good because moving the unique_ptr doesn't move the widget.
Shot shot(const QString& state, std::unique_ptr<CompareShot> widget,
          const std::function<void(CompareView&)>& prepare = {}) {
    CompareShot* compare = widget.get();
    bool prepared = false;
    return {state, std::move(widget), [compare, prepare, prepared]() mutable {
                if (!compare->loaded()) return false;
                if (prepare && !prepared) {
                    prepare(*compare->view());
                    prepared = true;
                }
                return true;
            }};
}

} // namespace

std::vector<Shot> compareScreen(ShotContext& context) {
    std::vector<Shot> shots;
    // Kept beyond its own picture: the first item and the group are used again for "loading".
    const auto [two, twoGroups] = burst(context, 2);
    shots.push_back(shot(QStringLiteral("two-fit"), std::make_unique<CompareShot>(two, twoGroups)));
    const auto [three, threeGroups] = burst(context, 3);
    shots.push_back(shot(QStringLiteral("three"), std::make_unique<CompareShot>(three, threeGroups)));
    const auto [four, fourGroups] = burst(context, 4);
    shots.push_back(shot(QStringLiteral("four-100-peaking"), std::make_unique<CompareShot>(four, fourGroups),
                         [](CompareView& view) {
                             view.setPeaking(true);
                             // In writeFrame's proportions this point lies among the fence posts,
                             // which run from 0.68 to 0.8 of the height. Their sharp edges give
                             // peaking something to mark.
                             view.setView(ComparePane::hundredPercent(), QPointF(0.3, 0.72));
                         }));
    // A picture that never comes (its file is gone) keeps its spinner, as one still loading does.
    std::vector<MediaItem> loading = {
        two.front(), frameItem(context.scratch + QStringLiteral("/gone.jpg"), "IMG_4199.JPG", 0)};
    shots.push_back(shot(QStringLiteral("loading"), std::make_unique<CompareShot>(loading, twoGroups)));
    return shots;
}
