// The cull grid's screens: a contact sheet of tile states, the filter bar, the grid on the
// demonstration shoot, an empty filter and the cloud banner.
#include "Screens.h"

#include "cull/CullSession.h"
#include "selftest/Shoot.h"
#include "ui/common/ThumbnailLoader.h"
#include "ui/cull/CullGrid.h"
#include "ui/cull/CullGridModel.h"
#include "ui/cull/FilterBar.h"
#include "ui/cull/GridCell.h"

#include "media/ThumbnailProvider.h"
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A widget that owns the session its children show, and lets them go first.
class SessionHost : public QWidget {
public:
    SessionHost() : session(std::make_unique<CullSession>()) { setAutoFillBackground(true); }
    ~SessionHost() override {
        // A QWidget deletes its children in its own destructor, which runs after the members of
        // this class are gone. Deleting them here keeps `session` alive while they let go of it.
        // Only direct children are listed, since each takes its own children with it and a deeper
        // list would hold dangling pointers.
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            delete child;
    }
    std::unique_ptr<CullSession> session;
};

// Times one second apart from a fixed start, so they come out the same on each run: when(3) is
// 1'700'000'003 seconds after the epoch.
QDateTime when(int i) {
    return QDateTime::fromSecsSinceEpoch(1'700'000'000 + i, Qt::UTC);
}

// A picture file of its own colour, so tiles differ.
QString picture(const QString& folder, int i) {
    const QString path = QStringLiteral("%1/tile-%2.jpg").arg(folder).arg(i);
    // The number alone decides both name and drawing, so an existing file is reused. After a
    // change to the drawing below, old files in `folder` must go before it shows.
    if (QFile::exists(path)) return path;
    QImage image(480, 360, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 360);
    // The remainder keeps the hue within the 0 to 359 that fromHsv accepts. For i = 10 the top is
    // 370 % 360 = 10 and the bottom 430 % 360 = 70.
    sky.setColorAt(0, QColor::fromHsv((i * 37) % 360, 120, 230));
    sky.setColorAt(1, QColor::fromHsv((i * 37 + 60) % 360, 160, 120));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor::fromHsv((i * 53) % 360, 200, 200));
    p.setPen(Qt::NoPen);
    // The centre's x stays between 160 and 319, so with a radius of 80 the circle never leaves the
    // 480 pixel width. For i = 6 it is 160 + 174 % 160 = 174.
    p.drawEllipse(QPointF(160 + (i * 29) % 160, 200), 80, 80);
    // The painter has to let go of the image before it is encoded.
    p.end();
    image.save(path, "JPEG", 90);
    return path;
}

// The name is set apart from the file, so several items can share one picture and still be told
// apart. Items with the same `i` also share their times.
MediaItem itemOf(const QString& folder, int i, const QString& name) {
    MediaItem item(QUrl::fromLocalFile(picture(folder, i)), {}, MediaKind::photo, 1000, 0, when(i), when(i),
                   std::nullopt);
    item.name = name;
    return item;
}

// One labelled tile of the contact sheet.
struct Sample {
    QString caption;
    MediaItem item;
    // Kept by value, because GridCell takes only a pointer to it. Without a value the tile is
    // painted as belonging to no group.
    std::optional<MediaGroup> group;
    // Selection and mark are not part of MediaItem, so they travel beside it to GridCell.
    bool selected = false;
    bool marked = false;
};

class ContactSheet : public QWidget {
public:
    explicit ContactSheet(std::vector<Sample> samples) : samples_(std::move(samples)) {
        // Rounds up so that a part-filled last row gets its height: 18 samples give (18 + 5) / 6 =
        // 3 rows, 19 would give 4.
        const int rows = (int(samples_.size()) + columns - 1) / columns;
        setFixedSize(columns * cell + 2 * margin, rows * (cell + captionHeight) + 2 * margin);
        setAutoFillBackground(true);
    }
    // The thumbnails are drawn from the cache once they are in.
    bool ready() const {
        // Cloud-only tiles are left out because paintEvent never asks for their pictures, and
        // waiting for them would not end. Videos are asked for but not waited for. The requests
        // come from painting, so the sheet must be painted before this can turn true for pictures
        // not yet cached.
        for (const Sample& s : samples_)
            if (!s.item.isCloudOnly && s.item.kind != MediaKind::video &&
                !ThumbnailProvider::shared().cached(s.item, GridCell::thumbnailPixels))
                return false;
        return true;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (size_t i = 0; i < samples_.size(); ++i) {
            const Sample& s = samples_[i];
            // Cached pictures arrive through the grid's own delegate in real use; here the
            // thumbnail cache answers directly.
            if (!s.item.isCloudOnly) ThumbnailProvider::shared().image(s.item, GridCell::thumbnailPixels);
            // Tiles fill row by row, each row taller than a cell by its caption. Tile 8 is in
            // column 2 of row 1, at x = 10 + 2 * 190 = 390 and y = 10 + 212 = 222.
            const QRectF area(margin + int(i % columns) * cell,
                              margin + int(i / columns) * (cell + captionHeight), cell, cell);
            const QRectF tile = area.adjusted(6, 6, -6, -6);
            // The group pointer leads into samples_, which does not change while painting, so it
            // outlives the cell.
            const GridCell gc{s.item, s.group ? &*s.group : nullptr, s.selected, s.marked};
            // GridCell decides where the picture goes and calls back with that frame; the callback
            // only fills it.
            gc.paint(p, tile, [&s](QPainter& painter, const QRectF& frame) {
                const auto image = ThumbnailProvider::shared().cached(s.item, GridCell::thumbnailPixels);
                // Until a picture is in the cache its frame gets a faint rounded fill, so the tile
                // keeps its shape.
                if (!image) {
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(QColor(255, 255, 255, 12));
                    return painter.drawRoundedRect(frame, GridCell::pictureRadius, GridCell::pictureRadius);
                }
                const QImage fitted =
                    ThumbnailLoader::fitted(*image, {frame.size().toSize(), GridCell::pictureRadius, 1.0});
                // The fitted image carries its own offset inside the frame, which has to be added
                // or a picture of another shape would stick to the top left corner.
                painter.drawImage(frame.topLeft() + QPointF(fitted.offset()), fitted);
            });
            // Set anew for each caption, as the placeholder above switches the pen off and text
            // drawn without a pen does not appear.
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(QRectF(area.left(), area.bottom(), cell, captionHeight),
                       Qt::AlignHCenter | Qt::AlignTop, s.caption);
        }
        // No signal tells the sheet that a thumbnail has arrived, so it keeps scheduling repaints
        // until all it waits for are cached, then stops.
        if (!ready()) update();
    }

private:
    static constexpr int columns = 6;
    static constexpr int cell = 190;
    static constexpr int captionHeight = 22;
    static constexpr int margin = 10;
    std::vector<Sample> samples_;
};

// `position` counts from 1. With position 2 and count 3 the members are a random id, the item's id
// and another random id. The item's own groupID is not touched: the tile learns of the group
// through the sample.
MediaGroup groupFor(GroupKind kind, const MediaItem& item, int position, int count) {
    MediaGroup group{QUuid::createUuid(), kind, {}, std::nullopt};
    for (int i = 0; i < count; ++i)
        group.memberIDs.push_back(i == position - 1 ? item.id : QUuid::createUuid());
    return group;
}

// A session holding `count` generated items, some with issues and flags.
std::vector<MediaItem> generatedItems(const QString& folder, int count, qint64 cloudEvery = 0) {
    std::vector<MediaItem> items;
    for (int i = 0; i < count; ++i) {
        // Only 24 pictures are made and then reused: item 24 is named IMG_1024.jpg but shows the
        // picture of IMG_1000.jpg.
        MediaItem item = itemOf(folder, i % 24, QStringLiteral("IMG_%1.jpg").arg(1000 + i));
        // Zero means no cloud items, and testing it first also avoids a division by zero.
        // Otherwise item 0 is always one of them: 12 items with every fourth gives 0, 4 and 8.
        if (cloudEvery && i % cloudEvery == 0) {
            item.isCloudOnly = true;
            item.issues.insert(MediaIssues::cloudOnly);
        }
        items.push_back(item);
    }
    return items;
}

} // namespace

std::vector<Shot> cullGridScreen(ShotContext& context) {
    std::vector<Shot> shots;
    const QString folder = context.scratch;

    // The contact sheet of tile states.
    {
        std::vector<Sample> samples;
        int n = 0;
        // Each call takes the next picture number, so no two samples on the sheet share a picture.
        // The caption doubles as the item's name.
        const auto next = [&](const QString& caption) {
            Sample s{caption, itemOf(folder, n, caption), std::nullopt};
            ++n;
            return s;
        };
        for (GroupKind kind : {GroupKind::exactDuplicate, GroupKind::burst, GroupKind::similar,
                               GroupKind::resized, GroupKind::sameImage}) {
            Sample s = next(GroupKinds::label(kind));
            s.group = groupFor(kind, s.item, 2, 3);
            samples.push_back(s);
        }
        // Being the best is a property of the item, not of the group, so both are set: first of
        // seven members, and the flag.
        Sample best = next(QStringLiteral("best of burst"));
        best.group = groupFor(GroupKind::burst, best.item, 1, 7);
        best.item.isBestInGroup = true;
        samples.push_back(best);
        Sample archived = next(QStringLiteral("archived ×3"));
        archived.item.archivedOn = {QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")};
        samples.push_back(archived);
        Sample pick = next(QStringLiteral("pick"));
        pick.item.flag = CullFlag::pick;
        samples.push_back(pick);
        Sample reject = next(QStringLiteral("reject"));
        reject.item.flag = CullFlag::reject;
        samples.push_back(reject);
        Sample marked = next(QStringLiteral("marked"));
        marked.marked = true;
        samples.push_back(marked);
        Sample selected = next(QStringLiteral("selected pick"));
        selected.selected = true;
        selected.item.flag = CullFlag::pick;
        samples.push_back(selected);
        Sample markedReject = next(QStringLiteral("marked reject"));
        markedReject.marked = true;
        markedReject.item.flag = CullFlag::reject;
        samples.push_back(markedReject);
        Sample video = next(QStringLiteral("video 1:02:05"));
        // Only the kind changes; the file behind it is still a JPEG, and ready() does not wait for
        // videos.
        video.item.kind = MediaKind::video;
        // Seconds: 1 * 3600 + 2 * 60 + 5 = 3725, matching the caption.
        video.item.duration = 3725;
        samples.push_back(video);
        Sample raw = next(QStringLiteral("RAW"));
        raw.item.kind = MediaKind::raw;
        samples.push_back(raw);
        Sample live = next(QStringLiteral("Live Photo"));
        live.item.isLiveHint = true;
        live.item.companions = {QUrl::fromLocalFile(folder + QStringLiteral("/live.mov"))};
        samples.push_back(live);
        Sample cloud = next(QStringLiteral("cloud-only"));
        cloud.item.isCloudOnly = true;
        cloud.item.issues.insert(MediaIssues::cloudOnly);
        samples.push_back(cloud);
        Sample stars = next(QStringLiteral("five stars"));
        stars.item.rating = 5;
        samples.push_back(stars);
        Sample issues = next(QStringLiteral("every issue"));
        issues.item.issues =
            MediaIssues::of({MediaIssues::eyesClosed, MediaIssues::blurry, MediaIssues::dark,
                             MediaIssues::accidentalClip, MediaIssues::junk, MediaIssues::exactDuplicate});
        issues.item.rating = 2;
        samples.push_back(issues);
        auto sheet = std::make_unique<ContactSheet>(std::move(samples));
        // Taken before the move below empties `sheet`. The shot then owns the widget, so the
        // pointer holds for as long as the shot does.
        ContactSheet* raw_ = sheet.get();
        shots.push_back({QStringLiteral("cells"), std::move(sheet), [raw_] { return raw_->ready(); }});
    }

    // An empty filter and the cloud banner, on a small generated cull.
    for (const QString& state : {QStringLiteral("empty"), QStringLiteral("banner")}) {
        auto host = std::make_unique<SessionHost>();
        CullSession& session = *host->session;
        session.install(generatedItems(folder, 12, 4), {}, false);
        // Generated items carry no flags, so the rejects filter leaves nothing to show. The cloud
        // filter leaves items 0, 4 and 8.
        session.setFilter(state == QStringLiteral("empty") ? CullFilter::rejects : CullFilter::cloudOnly);
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new FilterBar(session, host.get()));
        // The stretch of 1 gives the grid all the height the filter bar does not need.
        layout->addWidget(new CullGrid(session, 8, host.get()), 1);
        host->setFixedSize(900, 420);
        shots.push_back({state, std::move(host), {}});
    }

    // The filter bar alone, narrower than its chips.
    {
        auto host = std::make_unique<SessionHost>();
        std::vector<MediaItem> items = generatedItems(folder, 30, 5);
        const qint64 issues[] = {MediaIssues::blurry, MediaIssues::eyesClosed,
                                 MediaIssues::dark,   MediaIssues::screenshot,
                                 MediaIssues::junk,   MediaIssues::exactDuplicate};
        // The six issues go round in turn, so blurry falls on items 0, 6, 12, 18 and 24. Item 0 is
        // first made a pick and then a reject, the later line winning, which leaves four picks (7,
        // 14, 21, 28) and four rejects (0, 9, 18, 27).
        for (size_t i = 0; i < items.size(); ++i) {
            items[i].issues.insert(issues[i % std::size(issues)]);
            if (i % 7 == 0) items[i].flag = CullFlag::pick;
            if (i % 9 == 0) items[i].flag = CullFlag::reject;
        }
        host->session->install(items, {}, false);
        host->session->setFilter(CullFilter::blurry);
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new FilterBar(*host->session, host.get()));
        host->setFixedSize(1100, 48);
        shots.push_back({QStringLiteral("filterbar"), std::move(host), {}});
    }

    // The grid on the demonstration shoot, opened as the program opens a folder.
    {
        auto host = std::make_unique<SessionHost>();
        const QString shoot = folder + QStringLiteral("/Demo shoot");
        // The files must be on disk before the session opens the folder.
        SelfTest::buildShoot(QUrl::fromLocalFile(shoot));
        CullSession& session = *host->session;
        session.open({QUrl::fromLocalFile(shoot)});
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new FilterBar(session, host.get()));
        auto* grid = new CullGrid(session, 8, host.get());
        layout->addWidget(grid, 1);
        host->setFixedSize(1000, 640);
        CullSession* s = &session;
        bool selected = false;
        // The check is called again and again, and `selected` lives in the closure between calls.
        // The captured pointers stay good after the move, since the host itself does not change
        // its address.
        shots.push_back({QStringLiteral("demo"), std::move(host), [s, grid, selected]() mutable {
                             if (s->phase() != CullSession::Phase::ready) return false;
                             // The first item is selected just once, and only when something is
                             // visible, as front() on an empty list is undefined.
                             if (!selected && !s->visible().empty()) {
                                 s->setSelection(s->visible().front());
                                 selected = true;
                             }
                             // This only looks into the cache and asks for nothing itself.
                             // Cloud-only items are passed over, so they cannot hold the picture
                             // up.
                             for (const QUuid& id : s->visible())
                                 if (auto item = s->item(id);
                                     item && !item->isCloudOnly &&
                                     !ThumbnailProvider::shared().cached(*item, GridCell::thumbnailPixels))
                                     return false;
                             // The last thumbnails may have come in after the latest paint. The
                             // viewport is updated because a scroll area draws its contents there.
                             grid->view()->viewport()->update();
                             return true;
                         }});
    }
    return shots;
}
