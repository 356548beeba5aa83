// The symbol table: every name the screens and the engine use resolves to an embedded picture that
// draws at both pixel ratios in its tint, and a two-colour symbol keeps its colours apart.
#include "ui/common/Symbols.h"
#include "cull/CullFilter.h"
#include "media/VolumeInfo.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

// How many pixels are mostly opaque, and whether all of them are near `color`.
struct Coverage {
    int opaque = 0;
    int offColour = 0;
};

Coverage coverage(const QImage& image, const QColor& color) {
    Coverage c;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QColor p = argb.pixelColor(x, y);
            if (p.alpha() < 250) continue;
            ++c.opaque;
            if (std::abs(p.red() - color.red()) > 2 || std::abs(p.green() - color.green()) > 2 ||
                std::abs(p.blue() - color.blue()) > 2)
                ++c.offColour;
        }
    return c;
}

QStringList namesInUse() {
    QStringList names;
    for (CullFilter filter : CullFilters::allCases)
        names << CullFilters::symbol(filter);
    for (auto [root, removable] : {std::pair{true, false}, {false, true}, {false, false}}) {
        VolumeInfo volume;
        volume.isRoot = root;
        volume.isRemovable = removable;
        names << volume.symbol();
    }
    return names;
}

} // namespace

TEST(Symbols, EveryNameTheEngineHandsOutIsInTheTable) {
    for (const QString& name : namesInUse())
        EXPECT_TRUE(Symbols::has(name)) << name.toStdString();
    EXPECT_FALSE(Symbols::has(QStringLiteral("no.such.symbol")));
}

TEST(Symbols, EverySymbolDrawsInItsTintAtPixelRatiosOneAndTwo) {
    const QColor tint(20, 120, 220);
    const QStringList names = Symbols::names();
    ASSERT_GT(names.size(), 60);
    for (const QString& name : names) {
        for (const qreal ratio : {1.0, 2.0}) {
            const QImage image = Symbols::image(name, 24, ratio, tint);
            ASSERT_EQ(image.width(), qRound(24 * ratio)) << name.toStdString();
            EXPECT_EQ(image.devicePixelRatio(), ratio);
            const Coverage c = coverage(image, tint);
            // A stroke two units wide covers a good share of a 24-unit square at either ratio.
            EXPECT_GT(c.opaque, 12 * ratio * ratio) << name.toStdString() << " at " << ratio;
            EXPECT_EQ(c.offColour, 0) << name.toStdString() << " at " << ratio;
        }
    }
}

TEST(Symbols, ABadgedSymbolDrawsItsBaseAndBadgeInTheirOwnColours) {
    const QString name = QStringLiteral("externaldrive.badge.checkmark");
    ASSERT_TRUE(Symbols::hasBadge(name));
    EXPECT_FALSE(Symbols::hasBadge(QStringLiteral("externaldrive")));
    const QColor base(0, 0, 255);
    const QColor badge(0, 200, 0);
    for (const qreal ratio : {1.0, 2.0}) {
        const QImage image =
            Symbols::image(name, 32, ratio, base, badge).convertToFormat(QImage::Format_ARGB32);
        const int n = image.width();
        // The badge fills the lower right corner (a filled circle with the check cut out; probed
        // in its upper part, clear of the check); the base's strokes reach the upper left, which
        // the badge never covers.
        const QColor inBadge = image.pixelColor(n * 0.71, n * 0.52);
        EXPECT_EQ(inBadge.rgb(), badge.rgb()) << "at " << ratio;
        const Coverage upperLeft = coverage(image.copy(0, 0, n / 2, n / 2), base);
        EXPECT_GT(upperLeft.opaque, 0);
        EXPECT_EQ(upperLeft.offColour, 0);
        // Every opaque pixel belongs to one of the two colours.
        int neither = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const QColor p = image.pixelColor(x, y);
                if (p.alpha() == 255 && p.rgb() != base.rgb() && p.rgb() != badge.rgb()) ++neither;
            }
        EXPECT_EQ(neither, 0);
    }
    // Without a badge colour the badge takes the base's.
    const QImage single = Symbols::image(name, 32, 1, base);
    EXPECT_EQ(single.pixelColor(23, 17).rgb(), base.rgb());
}

TEST(Symbols, AnUnknownNameDrawsNothingAndAnIconRendersAtTheAskedScale) {
    const QImage none = Symbols::image(QStringLiteral("no.such.symbol"), 16, 2, Qt::black);
    EXPECT_EQ(coverage(none, Qt::black).opaque, 0);

    const QIcon icon = Symbols::icon(QStringLiteral("checkmark"), Qt::red);
    const QPixmap at2 = icon.pixmap(QSize(16, 16), 2.0);
    EXPECT_EQ(at2.devicePixelRatio(), 2.0);
    EXPECT_EQ(at2.width(), 32);
    const QImage image = at2.toImage();
    EXPECT_GT(coverage(image, Qt::red).opaque, 0);
    EXPECT_EQ(coverage(image, Qt::red).offColour, 0);
}
