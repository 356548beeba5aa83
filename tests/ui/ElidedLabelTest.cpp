// The one-line label that cuts its text: never cut when given the width it asks for, and its tooltip.
#include "ui/common/ElidedLabel.h"
#include "ui/common/TextStyles.h"

#include <QHBoxLayout>

#include <gtest/gtest.h>

namespace {

// Texts the screens really show, in the text styles they use: each has a width with a fraction
// that an integer width can round away.
const QStringList texts = {
    QStringLiteral("Moved 6 rejects to the Trash. Freed 6.4 MB."),
    QStringLiteral("Marked 1 item as rejects. Review them, then Apply."),
    QStringLiteral("DSCN0012 copy.jpg"),
    QStringLiteral("P keep · X reject · 1–5 stars · ←/→ move · Esc close"),
    QStringLiteral("Picked up your cull from 17 Dec 2026, 18:41:18."),
    QStringLiteral("il1|.,;:'ii"),
};

} // namespace

TEST(ElidedLabel, ATextGivenTheWidthItAsksForIsShownWhole) {
    for (const TextStyle style :
         {TextStyle::body, TextStyle::callout, TextStyle::caption, TextStyle::headline})
        for (const Qt::TextElideMode mode : {Qt::ElideRight, Qt::ElideMiddle})
            for (const QString& text : texts) {
                ElidedLabel label(text, nullptr, mode);
                label.setFont(TextStyles::font(style));
                label.resize(label.sizeHint());
                EXPECT_EQ(label.shownText(), text) << int(style) << " " << qPrintable(text);
                EXPECT_TRUE(label.toolTip().isEmpty()) << qPrintable(text);
            }
}

TEST(ElidedLabel, InARowWithRoomToSpareTheTextIsWholeAndATooNarrowOneIsCutWithItsTooltip) {
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    auto* label = new ElidedLabel(texts.front(), &row);
    layout->addWidget(label);
    layout->addStretch(1);
    row.resize(label->sizeHint().width() + 200, 40);
    row.show();
    EXPECT_EQ(label->shownText(), texts.front());

    row.resize(label->sizeHint().width() / 2, 40);
    EXPECT_TRUE(label->shownText().endsWith(u'…'));
    EXPECT_EQ(label->toolTip(), texts.front());
}

TEST(ElidedLabel, AnAlwaysTipCarriesTheWholeTextEvenWhenItFits) {
    ElidedLabel label(texts[1], nullptr, Qt::ElideRight, ElidedLabel::WholeTextTip::always);
    label.resize(label.sizeHint().width() + 50, label.sizeHint().height());
    EXPECT_EQ(label.shownText(), texts[1]);
    EXPECT_EQ(label.toolTip(), texts[1]);
    label.setText(texts[2]);
    EXPECT_EQ(label.toolTip(), texts[2]);
}
