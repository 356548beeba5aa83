/*
 * Builds the widgets that the screenshot program photographs and maps each screen name to the
 * function that makes them. The main loop walks the table in order, calls the wanted functions and
 * gets back shots that own their widgets; it shows each widget, polls the shot's ready test if
 * there is one, and grabs the result to a PNG. The screens built here put the shared views on a
 * plain sheet: symbols, thumbnail states, text styles and small controls. Only the thumbnail
 * screen has something to wait for, so the others leave the ready test empty.
 */
#include "Screens.h"

#include "ui/common/Chip.h"
#include "ui/common/Colors.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Formats.h"
#include "ui/common/MeterBar.h"
#include "ui/common/Spinner.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"
#include "ui/common/ThumbView.h"

#include <QBoxLayout>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>

// The names serve twice, as the command-line arguments that select screens and as the stem of the
// PNG names, so renaming an entry changes both.
const std::vector<std::pair<QString, Screen>>& screens() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid while main loops over it.
    static const std::vector<std::pair<QString, Screen>> table = {
        {QStringLiteral("symbols"), symbolsScreen},
        {QStringLiteral("thumbview"), thumbViewScreen},
        {QStringLiteral("text-styles"), textStylesScreen},
        {QStringLiteral("small-views"), smallViewsScreen},
        {QStringLiteral("compare"), compareScreen},
        {QStringLiteral("cull-grid"), cullGridScreen},
        {QStringLiteral("bottombar"), bottomBarScreen},
        {QStringLiteral("applysheet"), applySheetScreen},
        {QStringLiteral("spacesummary"), spaceSummaryScreen},
        {QStringLiteral("photosscope"), photosScopeScreen},
        {QStringLiteral("photolibrary"), photoLibraryScreen},
        {QStringLiteral("icloudguide"), icloudGuideScreen},
        {QStringLiteral("recovery"), recoveryScreen},
        {QStringLiteral("inspector"), inspectorScreen},
        {QStringLiteral("groupstrip"), groupStripScreen},
        {QStringLiteral("loupe"), loupeScreen},
        {QStringLiteral("archive"), archiveScreen},
        {QStringLiteral("archive-run"), archiveRunScreen},
        {QStringLiteral("library"), libraryScreen},
        {QStringLiteral("library-areas"), libraryAreasScreen},
        {QStringLiteral("cull-section"), cullSectionScreen},
    };
    return table;
}

namespace {

// Callers leave the parent out: the label gets one when it, or the row holding it, joins a layout
// installed on a sheet, and the sheet then deletes it.
QLabel* caption(const QString& text, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setFont(TextStyles::font(TextStyle::caption));
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// Every symbol of the table in a grid, each tinted by a different role so tinting shows.
class SymbolSheet : public QWidget {
public:
    // The row count rounds up so that a part-filled last row still gets space: 12 names in 5
    // columns give (12 + 4) / 5 = 3 rows, a sheet of 1020 by 236 pixels. The extra 20 is the
    // 10-pixel margin on both sides that the painting starts from.
    SymbolSheet() {
        const int rows = (int(Symbols::names().size()) + columns - 1) / columns;
        setFixedSize(columns * cellWidth + 20, rows * cellHeight + 20);
        setAutoFillBackground(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(TextStyles::font(TextStyle::caption2));
        // Seven tints against five columns: a symbol and the one below it are five places apart in
        // the list, so they never share a tint. A tint comes back in the same column only after
        // seven rows.
        const QColor tints[] = {Colors::primary(palette()),
                                Colors::accent(palette()),
                                Colors::secondary(palette()),
                                Colors::red(),
                                Colors::orange(),
                                Colors::green(),
                                Colors::purple()};
        const QStringList names = Symbols::names();
        for (int i = 0; i < names.size(); ++i) {
            // Symbol 7 lands in column 2 of row 1, so its cell starts at x = 10 + 400 and y = 10 +
            // 72.
            const QRect cell(10 + (i % columns) * cellWidth, 10 + (i / columns) * cellHeight, cellWidth,
                             cellHeight);
            const QColor tint = tints[i % std::size(tints)];
            // Symbols without a badge pass no colour at all, so the sheet shows both kinds.
            const std::optional<QColor> badge =
                Symbols::hasBadge(names[i]) ? std::optional<QColor>(Colors::green()) : std::nullopt;
            // The 28-pixel symbol starts 6 below the cell's top and ends at 34. The name starts at
            // 38, which leaves it 34 pixels of the 72 for wrapped lines. It may break anywhere
            // because symbol names are joined by dots and have no spaces to wrap at.
            Symbols::paint(p, QRectF(cell.center().x() - 14, cell.top() + 6, 28, 28), names[i], tint, badge);
            p.setPen(Colors::secondary(palette()));
            p.drawText(cell.adjusted(2, 38, -2, 0), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere,
                       names[i]);
        }
    }

private:
    static constexpr int columns = 5;
    static constexpr int cellWidth = 200;
    static constexpr int cellHeight = 72;
};

// Nothing here looks at the file, so an item can just as well be made for a picture that cannot be
// decoded.
MediaItem pictureItem(const QString& path, bool cloudOnly = false) {
    // A fixed instant in UTC, not the current time, keeps the items equal from run to run and in
    // every time zone.
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    MediaItem item(QUrl::fromLocalFile(path), {}, MediaKind::photo, 1000, 0, date, date, std::nullopt);
    item.isCloudOnly = cloudOnly;
    return item;
}

// A landscape with a sky, a sun and hills, so fit and fill are told apart at a glance.
QString writeLandscape(const QString& path) {
    // Twice as wide as high, while the views below are 4:3. Shown whole in 180 by 135 it becomes
    // 180 by 90 with empty bands; covering the view takes 270 by 135, of which 90 columns are cut
    // off.
    QImage image(600, 300, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 300);
    sky.setColorAt(0, QColor(70, 130, 200));
    sky.setColorAt(1, QColor(200, 225, 250));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(255, 200, 40));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(460, 90), 45, 45);
    p.setBrush(QColor(60, 140, 70));
    // Both hills are ellipses centred below the picture's lower edge, so just their tops show: the
    // left one rises to 340 - 130 = 210, the right one to 230.
    p.drawEllipse(QPointF(120, 340), 260, 130);
    p.drawEllipse(QPointF(480, 360), 240, 130);
    // Painting has to be finished before the image is encoded in the next step.
    p.end();
    image.save(path, "JPEG", 90);
    return path;
}

} // namespace

std::vector<Shot> symbolsScreen(ShotContext&) {
    std::vector<Shot> shots;
    // A shot holds a unique_ptr and cannot be copied, which rules out returning a braced list of
    // shots; hence the vector filled by push_back here and in the other screens.
    shots.push_back({QString(), std::make_unique<SymbolSheet>(), {}});
    return shots;
}

std::vector<Shot> thumbViewScreen(ShotContext& context) {
    const QString landscape = writeLandscape(context.scratch + QStringLiteral("/landscape.jpg"));
    const QString broken = context.scratch + QStringLiteral("/broken.jpg");
    QFile file(broken);
    file.open(QIODevice::WriteOnly);
    // The file exists but holds plain text, so the view fails at decoding and not at finding the
    // file.
    file.write("not a picture");
    // Closing flushes the buffered bytes to disk before a view opens the file.
    file.close();

    auto sheet = std::make_unique<QWidget>();
    sheet->setAutoFillBackground(true);
    auto* grid = new QGridLayout(sheet.get());
    grid->setSpacing(12);
    grid->setContentsMargins(16, 16, 16, 16);
    std::vector<ThumbView*> waitFor;
    // The grid is already installed on the sheet, so adding a view or caption makes the sheet its
    // owner. The plain new calls below need no delete.
    const auto add = [&](int column, const QString& title, ThumbView* view) {
        view->setFixedSize(180, 135);
        grid->addWidget(view, 0, column);
        grid->addWidget(caption(title), 1, column);
    };
    // Loading: a view never given an item stays in its loading look.
    add(0, QStringLiteral("loading"), new ThumbView);
    auto* fit = new ThumbView;
    fit->setItem(pictureItem(landscape), 360, ThumbView::ContentMode::fit);
    add(1, QStringLiteral("fit"), fit);
    auto* fill = new ThumbView;
    fill->setItem(pictureItem(landscape), 360, ThumbView::ContentMode::fill);
    add(2, QStringLiteral("fill"), fill);
    auto* failed = new ThumbView;
    failed->setItem(pictureItem(broken), 360);
    add(3, QStringLiteral("failed"), failed);
    auto* cloud = new ThumbView;
    // The same landscape as in the fit and fill views, so what differs comes from the cloud-only
    // flag and not from the picture.
    cloud->setItem(pictureItem(landscape, true), 360);
    add(4, QStringLiteral("cloud-only"), cloud);
    // The loading view is left out on purpose: it never gets a picture and never fails, so waiting
    // for it would use up main's whole deadline and count as a failure.
    waitFor = {fit, fill, failed, cloud};

    std::vector<Shot> shots;
    // A view is settled once it has a picture or has failed; without the second half the broken
    // file would keep the shot waiting. The pointers are captured by value because the local
    // vector is gone when main polls, and they stay valid because moving the sheet's unique_ptr
    // leaves its children where they are.
    shots.push_back({QStringLiteral("states"), std::move(sheet), [waitFor] {
                         for (ThumbView* view : waitFor)
                             if (view->image().isNull() && !view->failed()) return false;
                         return true;
                     }});
    return shots;
}

std::vector<Shot> textStylesScreen(ShotContext&) {
    auto sheet = std::make_unique<QWidget>();
    sheet->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(sheet.get());
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(6);
    // Going through the whole list of styles means a newly added style gets its row without a
    // change here.
    for (TextStyle style : TextStyles::all) {
        auto* row = new QHBoxLayout;
        auto* name = new QLabel(TextStyles::name(style));
        name->setFont(TextStyles::font(TextStyle::caption));
        name->setFixedWidth(90);
        // Works on a copy, as a widget's palette can be read but not edited in place; setting it
        // back applies the change.
        QPalette quiet = name->palette();
        quiet.setColor(QPalette::WindowText, Colors::secondary());
        name->setPalette(quiet);
        // The counts use only ones and only eights, so a font with digits of unequal width shows
        // it in the sample.
        auto* sample = new QLabel(QStringLiteral("Keepers of the trip — %1 items · %2 reviewed")
                                      .arg(Formats::grouped(1111), Formats::grouped(8888)));
        sample->setFont(TextStyles::font(style));
        row->addWidget(name);
        row->addWidget(sample, 1);
        column->addLayout(row);
    }
    // Equal-width digits: the two counts line up.
    for (qint64 n : {1111, 8888}) {
        auto* digits = new QLabel(Formats::grouped(n) + QStringLiteral(" items (monospaced digits)"));
        digits->setFont(TextStyles::monospacedDigits(TextStyles::font(TextStyle::title2)));
        column->addWidget(digits);
    }
    std::vector<Shot> shots;
    shots.push_back({QString(), std::move(sheet), {}});
    return shots;
}

namespace {

class ChipRow : public QWidget {
public:
    // The sheet's 660-pixel minimum less its two 16-pixel margins gives this row at least 628,
    // enough for the 620 asked here.
    ChipRow() { setMinimumSize(620, 34); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QFont font = TextStyles::font(TextStyle::callout);
        // The looks differ in the parts a chip can have: one has its flag set, one has a colour of
        // its own, and the last has no count.
        const Chip::Look looks[] = {
            {QStringLiteral("square.grid.3x3"), QStringLiteral("All"), Formats::grouped(12345), true, {}},
            {QStringLiteral("square.stack.3d.up"),
             QStringLiteral("Bursts & Similar"),
             QStringLiteral("48"),
             false,
             {}},
            {QStringLiteral("aqi.medium"), QStringLiteral("Blurry"), QStringLiteral("7"), false,
             Colors::orange()},
            {QStringLiteral("icloud"), QStringLiteral("In iCloud only"), std::nullopt, false, {}},
        };
        int x = 4;
        for (const Chip::Look& look : looks) {
            // Each chip is measured before it is painted, with the same font, because its width
            // decides where the next one starts: after a chip 80 wide at x = 4 the next begins at
            // 92.
            const QSize size = Chip::size(look, font);
            Chip::paint(p, QRect(QPoint(x, 4), size), look, font, palette());
            x += size.width() + 8;
        }
    }
};

} // namespace

std::vector<Shot> smallViewsScreen(ShotContext&) {
    auto sheet = std::make_unique<QWidget>();
    sheet->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(sheet.get());
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    column->addWidget(new ChipRow);

    auto* spinners = new QHBoxLayout;
    // The spinners stand still because main switches animations off before it makes any screen, so
    // their picture does not depend on when it is grabbed.
    spinners->addWidget(new Spinner(nullptr, 16));
    spinners->addWidget(new Spinner(nullptr, 32));
    spinners->addWidget(caption(QStringLiteral("spinners (animations off: still frame)")));
    spinners->addStretch();
    column->addLayout(spinners);

    // Part full, empty and completely full, to show both ends of the bar. The first pair spells
    // out its type so that the bare braces after it are taken as the same type.
    for (const auto& [used, total] : {std::pair<qint64, qint64>{750, 1000}, {0, 1000}, {1000, 1000}}) {
        auto* row = new QHBoxLayout;
        auto* bar = new MeterBar;
        bar->setValue(used, total);
        bar->setFixedWidth(220);
        row->addWidget(bar);
        row->addWidget(
            caption(QStringLiteral("%1 of %2 used").arg(Formats::grouped(used), Formats::grouped(total))));
        row->addStretch();
        column->addLayout(row);
    }
    auto* elided =
        new ElidedLabel(QStringLiteral("A very long drive name that does not fit in its row at all"));
    // Narrower than the text needs, which forces the label to shorten it.
    elided->setFixedWidth(220);
    column->addWidget(elided);
    // Counted back from now, because a fixed moment would slide further into the past with every
    // run.
    column->addWidget(caption(QStringLiteral("saved %1 · %2 · %3")
                                  .arg(Formats::relativeDate(QDateTime::currentDateTime().addDays(-1)),
                                       Formats::relativeDate(QDateTime::currentDateTime().addSecs(-3 * 3600)),
                                       Formats::relativeDate(QDateTime::currentDateTime().addDays(-9)))));
    sheet->setMinimumWidth(660);

    std::vector<Shot> shots;
    shots.push_back({QStringLiteral("kit"), std::move(sheet), {}});
    return shots;
}
