/*
 * Turns a text style into a font by scaling a base font with a table of point sizes. Both font and
 * name read the same row, which keeps a style's size, weight and display name together.
 */
#include "ui/common/TextStyles.h"

#include <QApplication>

namespace {

struct Row {
    const char* name;
    qreal points; // at a 13-point body
    QFont::Weight weight;
};

Row row(TextStyle style) {
    switch (style) {
    case TextStyle::largeTitle:
        return {"Large Title", 26, QFont::Normal};
    case TextStyle::title:
        return {"Title", 22, QFont::Normal};
    case TextStyle::title2:
        return {"Title 2", 17, QFont::Normal};
    case TextStyle::title3:
        return {"Title 3", 15, QFont::Normal};
    case TextStyle::headline:
        return {"Headline", 13, QFont::Bold};
    case TextStyle::body:
        return {"Body", 13, QFont::Normal};
    case TextStyle::callout:
        return {"Callout", 12, QFont::Normal};
    case TextStyle::subheadline:
        return {"Subheadline", 11, QFont::Normal};
    case TextStyle::footnote:
        return {"Footnote", 10, QFont::Normal};
    case TextStyle::caption:
        return {"Caption", 10, QFont::Normal};
    case TextStyle::caption2:
        return {"Caption 2", 9.5, QFont::Normal};
    }
    // Reached only by a value outside the enumerators, which is then treated as body.
    return {"Body", 13, QFont::Normal};
}

} // namespace

namespace TextStyles {

QFont font(TextStyle style) {
    return font(style, QApplication::font());
}

QFont font(TextStyle style, const QFont& base) {
    const Row r = row(style);
    QFont f = base;
    // A font sized in pixels reports -1 points, so 10 points stand in as the body size.
    const qreal bodyPoints = base.pointSizeF() > 0 ? base.pointSizeF() : 10;
    // On a 10-point base, title2 becomes 10 × 17 / 13, about 13.1 points.
    f.setPointSizeF(bodyPoints * r.points / 13.0);
    // The weight comes from the table and replaces that of the base, whereas family and slant
    // carry over.
    f.setWeight(r.weight);
    return f;
}

QFont monospacedDigits(QFont font) {
    // Qt 6.4 cannot ask a font for tabular figures, so the family is chosen for them.
    font.setFamilies({QStringLiteral("DejaVu Sans")});
    return font;
}

QString name(TextStyle style) {
    return QString::fromLatin1(row(style).name);
}

} // namespace TextStyles
