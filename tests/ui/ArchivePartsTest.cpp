// The archive screen's parts on their own: drive cards as drawn, the card grid's columns, and the
// drive format help sheet.
#include "ui/archive/CardGrid.h"
#include "ui/archive/DriveCard.h"
#include "ui/archive/DriveFormatHelp.h"
#include "ui/archive/SectionBox.h"

#include "PhotoLibraryDialogsTestSupport.h"
#include "core/Url.h"
#include "media/ByteFormat.h"
#include "ui/common/Colors.h"
#include "ui/common/Presenter.h"
#include "ui/common/TextStyles.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Makes a removable drive with a fixed identity, so that tests differ in format, capacity and free
// space alone. Sizes are in bytes. The file size limit isn't set here; a test that needs one
// assigns it to the returned value.
VolumeInfo volume(QString format, qint64 total, qint64 free) {
    VolumeInfo v;
    v.uuid = QStringLiteral("uuid-1");
    v.name = QStringLiteral("Field Drive");
    v.url = Url::fromPath(QStringLiteral("/media/field"));
    v.isRemovable = true;
    v.format = std::move(format);
    v.totalBytes = total;
    v.freeBytes = free;
    return v;
}

// Sums the differences of the three colour channels, from 0 for equal colours to 765 for black
// against white; alpha is left out. For example, (255, 0, 0) against (250, 10, 0) gives 5 + 10 + 0
// = 15.
int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

} // namespace

TEST(DriveCard, DrawsTheStateItIsGivenAndPressingOnlyEmitsClicked) {
    SheetDriving::settle();
    QWidget window;
    window.setAutoFillBackground(true);
    DriveCard card(volume(QStringLiteral("ntfs3"), 2'000'000'000'000, 500'000'000'000), &window);
    card.resize(260, card.sizeHint().height());
    window.resize(260, card.height());
    window.show();

    EXPECT_EQ(card.text(), "Field Drive");
    // Sizes are worded in decimal units: 500'000'000'000 bytes read as 500 GB and
    // 2'000'000'000'000 as 2 TB, not as powers of 1024.
    EXPECT_EQ(DriveCard::spaceText(card.volume()), "500 GB free of 2 TB");
    EXPECT_EQ(card.volume().formatShort(), "NTFS");

    // The border is the accent only on a selected card; a plain one shows the pale fill there.
    const QColor accent = Colors::accent(card.palette());
    // The middle of the left edge, well away from the corners. With x at 0 the point stays on that
    // edge even if the grabbed image has more pixels than the card has points.
    const QPoint edge(0, card.height() / 2);
    EXPECT_GT(distance(card.grab().toImage().pixelColor(edge), accent), 60);
    card.setSelected(true);
    EXPECT_LT(distance(card.grab().toImage().pixelColor(edge), accent), 60);

    QSignalSpy clicked(&card, &DriveCard::clicked);
    // The press lands near the lower right corner, not on the name, because the whole card has to
    // act as one button.
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(card.width() - 20, card.height() - 8));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(card.selected()) << "the card never changes its own state";
    card.setFocus();
    // The spy is not reset, so the count of 2 below is the mouse click plus this key press.
    QTest::keyClick(&card, Qt::Key_Space);
    EXPECT_EQ(clicked.count(), 2);
}

TEST(DriveCard, TheBarAndBadgeFollowTheDrive) {
    // A drive reporting no capacity draws against 1, so the bar still draws.
    EXPECT_EQ(DriveCard::barTotal(volume({}, 0, 0)), 1);
    // A negative capacity is handled like zero, while any real one, even 7 bytes, passes through
    // unchanged.
    EXPECT_EQ(DriveCard::barTotal(volume({}, -5, 0)), 1);
    EXPECT_EQ(DriveCard::barTotal(volume({}, 7, 0)), 7);

    // The badge is orange exactly when the drive is FAT32, by name in any case or by its size limit.
    const struct {
        QString format;
        // Left empty when the drive reports no limit, in which case the format name alone decides
        // the colour.
        std::optional<qint64> maxFileSize;
        const char* badge;
        bool orange;
    } cases[] = {
        {"vfat fat32", std::nullopt, "FAT32", true},  {"FaT32", std::nullopt, "FAT32", true},
        {"exfat", std::nullopt, "exFAT", false},      {"fuseblk", 4'294'967'296, "fuseblk", true},
        {"fuseblk", 4'294'967'297, "fuseblk", false}, {"fuseblk", 0, "fuseblk", false},
    };
    SheetDriving::settle();
    // The limit alone can mark a drive whose name says nothing: "fuseblk" with 4'294'967'296 bytes
    // (2 to the 32nd) is orange, one byte more is not, and a limit of 0 doesn't count as a small
    // one.
    for (const auto& c : cases) {
        VolumeInfo v = volume(c.format, 1'000'000, 0); // full: the bar's fill stays clear of the badge
        v.maxFileSize = c.maxFileSize;
        DriveCard card(v);
        card.resize(300, card.sizeHint().height());
        EXPECT_EQ(v.formatShort(), c.badge) << c.format.toStdString();
        // The badge's capsule sits at the lower right; its middle, left of the text, is its fill.
        const QImage image = card.grab().toImage();
        // Has to be the font the badge is drawn in, since the sample point below is worked out
        // from the width of its text.
        const QFontMetrics caption(TextStyles::font(TextStyle::caption));
        // Starts 12 points in from the right and bottom edges, then goes left past the text and 8
        // more. On a card 300 wide with a 40 point text, x is 300 - 12 - 40 - 8 = 240. With a
        // caption 14 high, y is 12 + 8 = 20 above the bottom.
        const QPoint inBadge(card.width() - 12 - caption.horizontalAdvance(QString::fromLatin1(c.badge)) - 8,
                             card.height() - 12 - (caption.height() + 2) / 2);
        // The image is in device pixels and the point in widget coordinates, so the point is
        // scaled first; at a ratio of 2, x 240 becomes 480.
        const QColor seen = image.pixelColor(inBadge * card.devicePixelRatioF());
        // Orange has far more red than blue, so a margin of 20 tells it from the other fill
        // without tying the test to an exact shade.
        EXPECT_EQ(seen.red() > seen.blue() + 20, c.orange)
            << c.format.toStdString() << " " << seen.name().toStdString();
    }
}

TEST(CardGrid, ColumnsFollowTheWidthAtTwoHundredThirtyEach) {
    // The widths sit on both sides of each step. Two columns need 230 + 10 + 230 = 470, so 469
    // still gives one; three need 710. Width 0 gives one column, never none, and spare width, as
    // at 824, adds nothing until another card and gap fit.
    const struct {
        int width, columns;
    } cases[] = {{0, 1}, {229, 1}, {230, 1}, {469, 1}, {470, 2}, {709, 2}, {710, 3}, {824, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(CardGrid::columnsFor(c.width, 230, 10), c.columns) << c.width;

    // Five cards in 710 points: two rows, the second holding two cards under the first two.
    QWidget host;
    auto* grid = new CardGrid(&host);
    std::vector<QWidget*> cards;
    for (int i = 0; i < 5; ++i) {
        auto* card = new QWidget(&host);
        // A fixed height makes the row height known, so the positions below can be worked out by
        // hand.
        card->setFixedHeight(50);
        grid->addWidget(card);
        cards.push_back(card);
    }
    EXPECT_EQ(grid->heightForWidth(710), 50 + 10 + 50);
    // Called directly, this places the cards without showing the host or waiting for events.
    grid->setGeometry(QRect(0, 0, 710, 110));
    EXPECT_EQ(cards[0]->geometry(), QRect(0, 0, 230, 50));
    // The third column starts after two cards and two gaps: 2 × (230 + 10) = 480. The second row
    // starts at 50 + 10 = 60.
    EXPECT_EQ(cards[2]->geometry(), QRect(480, 0, 230, 50));
    EXPECT_EQ(cards[3]->geometry(), QRect(0, 60, 230, 50));
    // Moves the last card to the front, which pushes the former first card to the second column at
    // 240. The geometry is set again before the positions are read.
    grid->move(cards[4], 0);
    grid->setGeometry(QRect(0, 0, 710, 110));
    EXPECT_EQ(cards[4]->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(cards[0]->geometry().topLeft(), QPoint(240, 0));
}

TEST(DriveFormatHelp, FiveFormatsInOneColumnAndReturnCloses) {
    SheetDriving::settle();
    QWidget window;
    window.resize(700, 600);
    window.show();
    auto* help = new DriveFormatHelp;
    bool closed = false;
    // Neither Accepted (1) nor Rejected (0), so a result that was never delivered can't pass for
    // one. Both outcomes are kept in locals, and the checks after closing don't touch the sheet.
    int result = -1;
    Presenter::of(&window).present(help, [&](int r) {
        closed = true;
        result = r;
    });
    ASSERT_TRUE(EventLoop::waitUntil([&] { return help->isVisible(); }));
    EXPECT_EQ(help->width(), 520);
    EXPECT_TRUE(help->isModal());

    const QStringList names = {"exFAT", "ext4", "NTFS", "FAT32", "APFS, Mac OS Extended"};
    // Runs parallel to the names above: index 0 of both belongs to the labels "name0" and
    // "description0", so a format added or moved needs the same change in both lists.
    const QColor colours[] = {Colors::green(), Colors::green(), Colors::secondary(help->palette()),
                              Colors::orange(), Colors::orange()};
    // Negative until the first row sets it; later rows are compared with that row's position.
    int left = -1;
    for (int row = 0; row < names.size(); ++row) {
        auto* name = help->findChild<QLabel*>(QStringLiteral("name%1").arg(row));
        auto* description = help->findChild<QLabel*>(QStringLiteral("description%1").arg(row));
        ASSERT_TRUE(name && description);
        EXPECT_EQ(name->text(), names[row]);
        EXPECT_EQ(name->palette().color(QPalette::WindowText), colours[row]) << row;
        EXPECT_EQ(name->width(), 130);
        // Every description starts at the same place, right of the names, and wraps under itself.
        if (left < 0) left = description->x();
        EXPECT_EQ(description->x(), left) << row;
        EXPECT_GE(description->x(), name->x() + 130);
        // One point of slack lets the description start slightly above the name, but no higher.
        EXPECT_GE(description->y(), name->y() - 1);
    }
    const QString closing = help->findChild<QLabel*>("closing")->text();
    EXPECT_TRUE(closing.contains("GNOME Disks")) << closing.toStdString();
    EXPECT_FALSE(closing.contains("Disk Utility"));

    auto* gotIt = help->findChild<QPushButton*>("gotIt");
    EXPECT_TRUE(gotIt->isDefault());
    // The key goes to the dialog itself, which passes Return on to its default button; the check
    // just above is what this step relies on.
    QTest::keyClick(help, Qt::Key_Return);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return closed; }));
    EXPECT_EQ(result, QDialog::Accepted) << "Return closes as \"Got It\" does";
}

TEST(SectionBox, TitleAboveItsContent) {
    SheetDriving::settle();
    SectionBox box(QStringLiteral("2. Which drive"), QStringLiteral("externaldrive"));
    auto* inside = new QLabel(QStringLiteral("content"), &box);
    box.content()->addWidget(inside);
    box.resize(400, box.sizeHint().height());
    box.show();
    // Lets the events of showing the box run, so that the layout is in place before positions are
    // read.
    QCoreApplication::processEvents();
    auto* title = box.findChild<QLabel*>("sectionTitle");
    EXPECT_EQ(title->text(), "2. Which drive");
    EXPECT_EQ(title->font().weight(), QFont::DemiBold);
    // QRect's bottom is the last row inside the title, so a title at y 10 that is 20 high ends at
    // 29 and the content may start at 41 or lower.
    EXPECT_GE(inside->y(), title->geometry().bottom() + 12);
    EXPECT_EQ(inside->x(), 18);
}
