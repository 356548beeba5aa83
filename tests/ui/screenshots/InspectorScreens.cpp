// The inspector's, group strip's and loupe's screenshots: the inspector for a grouped photo, a
// video, a photo-library photo, a failed analysis and nothing selected; the strip of a burst and of
// a same-picture set; the loupe unflagged, kept and rejected.
#include "Screens.h"

#include "cull/CullSession.h"
#include "ui/common/ThumbView.h"
#include "ui/cull/GroupStrip.h"
#include "ui/cull/InspectorPane.h"
#include "ui/cull/LoupeView.h"
#include "ui/cull/RoundedThumb.h"

#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace {

// Builds sample media and hosts live cull widgets over it, one host for each shot. Pictures are
// painted into the scratch folder, wrapped in items whose analysis results are set by hand, and
// installed in a CullSession before the inspector, strip or loupe is created on it. Each shot
// carries its host, which owns that session, and a check that tells whether the thumbnails inside
// have settled. The three functions at the end choose the states, and all of them draw on the same
// burst sample.
QDateTime taken(int i) {
    return QDateTime::fromSecsSinceEpoch(1'700'000'000 + i, Qt::UTC);
}

// A landscape of its own hue, so members of a set differ a little.
QString landscape(const QString& folder, const QString& name, int hue, QSize size = {1200, 800}) {
    const QString path = folder + u'/' + name;
    // The name alone decides reuse: when the file exists, hue and size are ignored, so a different
    // picture needs a different name. This lets burst() be called again on the same folder without
    // repainting its frames.
    if (QFile::exists(path)) return path;
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor::fromHsv(hue % 360, 150, 200));
    // The remainder keeps the hue inside the 0 to 359 that fromHsv accepts: 300 gives 330 here,
    // and 340 would wrap to 10.
    sky.setColorAt(1, QColor::fromHsv((hue + 30) % 360, 60, 245));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 210, 70));
    // The sun shifts sideways with the hue, so frames differ in shape as well as colour. The
    // burst's hues 200, 203, 206 and 209 leave remainders 4, 0, 3 and 6, which put it at 0.68,
    // 0.60, 0.66 and 0.72 of the width.
    p.drawEllipse(QPointF(size.width() * (0.6 + hue % 7 * 0.02), size.height() * 0.28), size.height() * 0.09,
                  size.height() * 0.09);
    p.setBrush(QColor(60, 125, 70));
    // Both hills are ellipses centred below the bottom edge, so only their tops show. At a height
    // of 800 this one starts at 520 (1.1 less 0.45 of the height) and the next at 560.
    p.drawEllipse(QPointF(size.width() * 0.25, size.height() * 1.1), size.width() * 0.55,
                  size.height() * 0.45);
    p.setBrush(QColor(40, 100, 55));
    p.drawEllipse(QPointF(size.width() * 0.9, size.height() * 1.2), size.width() * 0.45, size.height() * 0.5);
    // The painter is still in scope at the save, so painting is ended explicitly first.
    p.end();
    image.save(path, "JPEG", 90);
    return path;
}

// Marks the item as analyzed although no analysis runs here, so callers fill in sharpness, issues
// and labels themselves. Both dates come from the index, which puts neighbouring items one second
// apart.
MediaItem photo(const QString& path, const QString& name, int i) {
    MediaItem item(QUrl::fromLocalFile(path), {}, MediaKind::photo, 4'200'000 + i * 10'000, 0, taken(i),
                   taken(i), std::nullopt);
    item.name = name;
    item.analyzed = true;
    return item;
}

// Owns the cull its child shows, and lets the child go first.
class SessionShot : public QWidget {
public:
    SessionShot() : session(std::make_unique<CullSession>()) { setAutoFillBackground(true); }
    ~SessionShot() override {
        // The session member is destroyed before the QWidget base would delete its children, and
        // those children hold a reference to it, so they are deleted here first. Only direct
        // children are listed, because each one deletes its own descendants and a recursive list
        // would be left with dangling pointers.
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            delete child;
    }
    std::unique_ptr<CullSession> session;
};

// A thumbnail has arrived or has given up.
bool settled(const ThumbView* view) {
    // A hidden view counts as settled, so one that is not displayed cannot hold up the shot. Since
    // isVisible() is also false until the host is shown, the answer says something about loading
    // only after that.
    return !view->isVisible() || !view->showsSpinner();
}

// True at once when there is no thumbnail below the root.
bool allSettled(const QWidget* root) {
    for (const ThumbView* view : root->findChildren<ThumbView*>())
        if (!settled(view)) return false;
    return true;
}

// A burst of four frames, the third the best, with a RAW-and-JPEG pair and a sidecar on the second.
struct Burst {
    std::vector<MediaItem> items;
    MediaGroup group;
};

Burst burst(const QString& folder) {
    Burst b;
    // The group's id is made first so that each item can refer to it; the members and the best
    // frame are filled in afterwards. Every call makes a new id, so two bursts are separate groups
    // even though they share picture files.
    b.group = {QUuid::createUuid(), GroupKind::burst, {}, std::nullopt};
    const double sharpness[] = {212.4, 96.1, 388.0, 61.3};
    for (int i = 0; i < 4; ++i) {
        // The file on disk is a JPEG while the displayed name is that of a RAW file: index 1 reads
        // burst-1.jpg and is called DSC_0413.NEF.
        MediaItem item = photo(landscape(folder, QStringLiteral("burst-%1.jpg").arg(i), 200 + i * 3),
                               QStringLiteral("DSC_04%1.NEF").arg(12 + i), i);
        item.kind = MediaKind::raw;
        item.sharpness = sharpness[i];
        item.meanLuma = 0.46 + i * 0.02;
        item.cameraModel = QStringLiteral("NIKON Z 6_2");
        item.pixelWidth = 6048;
        item.pixelHeight = 4024;
        item.groupID = b.group.id;
        // Membership is kept on both sides, the group id in the item and the item id in the group.
        // The vector stores a copy of the item, so the changes after the loop go through b.items.
        b.group.memberIDs.push_back(item.id);
        b.items.push_back(item);
    }
    // Only the two addresses are recorded; the files themselves are not written. Their base name
    // matches index 1, whose name is DSC_0413.NEF.
    b.items[1].companions = {QUrl::fromLocalFile(folder + "/DSC_0413.JPG"),
                             QUrl::fromLocalFile(folder + "/DSC_0413.xmp")};
    b.items[1].companionSize = 6'100'000;
    b.items[1].issues = MediaIssues::of({MediaIssues::softerThanBest, MediaIssues::eyesClosed});
    b.items[1].faceCount = 2;
    b.items[1].faceQuality = 0.62f;
    b.items[1].eyesClosed = 1;
    b.items[1].labels = {"outdoor", "sky", "hill", "people", "grass", "sun", "tree"};
    b.items[1].archivedOn = {"Archive 2024 A"};
    b.items[1].rating = 3;
    b.items[3].flag = CullFlag::reject;
    b.items[3].issues = MediaIssues::of({MediaIssues::blurry});
    b.items[2].flag = CullFlag::pick;
    // The flag on the item and bestID in the group must name the same frame. Index 2 also has the
    // highest sharpness in the table, 388.0.
    b.items[2].isBestInGroup = true;
    b.group.bestID = b.items[2].id;
    return b;
}

// A same-picture set: one photo three times, each with its own extras.
Burst samePicture(const QString& folder) {
    Burst b;
    b.group = {QUuid::createUuid(), GroupKind::sameImage, {}, std::nullopt};
    // All three items point to this one file, so they differ only in their ids and in the values
    // set from the index.
    const QString path = landscape(folder, QStringLiteral("same.jpg"), 20);
    for (int i = 0; i < 3; ++i) {
        // Gives IMG_2207.HEIC for the first item, then IMG_2207 (1).HEIC and IMG_2207 (2).HEIC.
        MediaItem item = photo(
            path, QStringLiteral("IMG_2207%1.HEIC").arg(i == 0 ? "" : QStringLiteral(" (%1)").arg(i)), i);
        // The last item has no sharpness, so the set also covers a missing measurement.
        item.sharpness = i == 2 ? std::nullopt : std::optional<double>(180.0);
        item.groupID = b.group.id;
        b.group.memberIDs.push_back(item.id);
        b.items.push_back(item);
    }
    return b;
}

// Installs the items and the selection before the pane is created, so the pane starts from the
// final state. An empty selection gives the pane with nothing to describe.
Shot inspectorShot(const QString& state, std::vector<MediaItem> items, const std::vector<MediaGroup>& groups,
                   std::optional<QUuid> selected) {
    auto host = std::make_unique<SessionShot>();
    host->session->install(items, groups, false);
    host->session->setSelection(selected);
    auto* layout = new QHBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pane = new InspectorPane(*host->session, host.get());
    layout->addWidget(pane);
    host->resize(InspectorPane::paneWidth, 1000);
    host->setFixedSize(InspectorPane::paneWidth, 1000);
    // Taken before the host is moved into the shot, since the pointer is null afterwards. The move
    // changes the owner and not the widget's address, so the check can use it for as long as the
    // shot keeps the host.
    QWidget* root = host.get();
    return {state, std::move(host), [root] { return allSettled(root); }};
}

// The index picks the current item and must lie within b.items. The strip gets its group and
// current item directly, and no selection is set in the session.
Shot stripShot(const QString& state, const Burst& b, int current) {
    auto host = std::make_unique<SessionShot>();
    host->session->install(b.items, {b.group}, false);
    auto* layout = new QHBoxLayout(host.get());
    layout->setContentsMargins(14, 14, 14, 14);
    auto* strip = new GroupStrip(*host->session, host.get());
    strip->setGroup(b.group, b.items[size_t(current)]);
    layout->addWidget(strip);
    // Only the width is fixed; the height is left to the strip's content.
    host->setFixedWidth(InspectorPane::paneWidth);
    QWidget* root = host.get();
    return {state, std::move(host), [root] { return allSettled(root); }};
}

Shot loupeShot(const QString& state, const Burst& b, int shown, CullFlag flag) {
    auto host = std::make_unique<SessionShot>();
    // Works on a copy because the burst is shared by several shots. The copied items keep their
    // ids, so the group still matches them and only the flag differs.
    std::vector<MediaItem> items = b.items;
    items[size_t(shown)].flag = flag;
    host->session->install(items, {b.group}, false);
    host->session->setSelection(items[size_t(shown)].id);
    auto* layout = new QHBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new LoupeView(*host->session, host.get()));
    host->setFixedSize(1280, 800);
    QWidget* root = host.get();
    return {state, std::move(host), [root] { return allSettled(root); }};
}

} // namespace

std::vector<Shot> inspectorScreen(ShotContext& context) {
    const QString folder = context.scratch;
    std::vector<Shot> shots;
    const Burst b = burst(folder);
    shots.push_back(inspectorShot(QStringLiteral("grouped"), b.items, {b.group}, b.items[1].id));

    // No file is written for this address, so what is known about the video is what is set here.
    // Both issues are assigned by hand and not derived from the length or size.
    MediaItem video(QUrl::fromLocalFile(folder + "/MVI_0931.MP4"), {}, MediaKind::video, 812'000'000, 0,
                    taken(40), taken(40), std::nullopt);
    video.duration = 1.4;
    video.issues = MediaIssues::of({MediaIssues::accidentalClip, MediaIssues::largeVideo});
    shots.push_back(inspectorShot(QStringLiteral("video"), {video}, {}, video.id));

    MediaItem library = photo(landscape(folder, QStringLiteral("library.jpg"), 300, {800, 1000}),
                              QStringLiteral("IMG_5120.HEIC"), 50);
    library.photosID = QStringLiteral("9F1C2D7E-0B4A-4C55-9E63-2A1F0E6D8B10/L0/001");
    library.sharpness = 164;
    library.meanLuma = 0.08;
    library.issues = MediaIssues::of({MediaIssues::dark});
    library.cameraModel = QStringLiteral("iPhone 14 Pro");
    library.pixelWidth = 3024;
    library.pixelHeight = 4032;
    library.labels = {"portrait", "indoor"};
    shots.push_back(inspectorShot(QStringLiteral("library"), {library}, {}, library.id));

    // Built without photo(), so analyzed is not set, and one of its dates is left empty.
    MediaItem failed(QUrl::fromLocalFile(folder + "/broken.jpg"), {}, MediaKind::photo, 18'211, 0,
                     std::nullopt, taken(60), std::nullopt);
    QFile broken(folder + "/broken.jpg");
    // The bytes open like a JPEG but hold no image, so decoding fails. The space after the second
    // escape matters, because a hex escape takes in every hex digit that follows it.
    if (broken.open(QIODevice::WriteOnly)) broken.write("\xff\xd8 not really a picture");
    failed.analysisError = QStringLiteral("Could not read this file");
    shots.push_back(inspectorShot(QStringLiteral("failed"), {failed}, {}, failed.id));

    // Same items as the first shot, so only the missing selection makes the difference.
    shots.push_back(inspectorShot(QStringLiteral("empty"), b.items, {b.group}, std::nullopt));
    return shots;
}

std::vector<Shot> groupStripScreen(ShotContext& context) {
    std::vector<Shot> shots;
    shots.push_back(stripShot(QStringLiteral("burst"), burst(context.scratch), 3));
    shots.push_back(stripShot(QStringLiteral("sameimage"), samePicture(context.scratch), 0));
    return shots;
}

std::vector<Shot> loupeScreen(ShotContext& context) {
    const Burst b = burst(context.scratch);
    std::vector<Shot> shots;
    shots.push_back(loupeShot(QStringLiteral("unflagged"), b, 0, CullFlag::none));
    shots.push_back(loupeShot(QStringLiteral("kept"), b, 2, CullFlag::pick));
    shots.push_back(loupeShot(QStringLiteral("rejected"), b, 3, CullFlag::reject));
    return shots;
}
