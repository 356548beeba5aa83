// The named text styles (title 2 … caption 2), sized relative to the application font.
#pragma once

#include <QFont>

enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    body,
    callout,
    subheadline,
    footnote,
    caption,
    caption2
};

namespace TextStyles {

// The style's font, scaled from the application font: body is the application font itself, so a
// user who enlarges the desktop font enlarges every style.
QFont font(TextStyle style);
QFont font(TextStyle style, const QFont& base);

// The same font with digits of one width, for counts that change while shown. The family is DejaVu
// Sans, whose digits are tabular; the size and weight stay.
QFont monospacedDigits(QFont font);

// Every style with its display name, in order, for the style sheet screenshot.
QString name(TextStyle style);
inline constexpr TextStyle all[] = {TextStyle::largeTitle, TextStyle::title,       TextStyle::title2,
                                    TextStyle::title3,     TextStyle::headline,    TextStyle::body,
                                    TextStyle::callout,    TextStyle::subheadline, TextStyle::footnote,
                                    TextStyle::caption,    TextStyle::caption2};

} // namespace TextStyles
