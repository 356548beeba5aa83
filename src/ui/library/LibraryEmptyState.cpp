/*
 * Lays out a centred column with a symbol, a title, an explanation and one button, and passes the
 * button's click on as indexRequested. It holds no model and starts no indexing itself, so the
 * widget does nothing until its owner connects to that signal.
 */
#include "ui/library/LibraryEmptyState.h"

#include "ui/common/Colors.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

LibraryEmptyState::LibraryEmptyState(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("emptyState"));
    auto* symbol = new QLabel(this);
    QFont light = font();
    light.setPointSizeF(56);
    light.setWeight(QFont::Light);
    // The symbol is sized like text: its side is the line height of a light 56-point font.
    const int side = QFontMetrics(light).height();
    symbol->setPixmap(QPixmap::fromImage(Symbols::image(QStringLiteral("magnifyingglass.circle"), side,
                                                        devicePixelRatioF(), Colors::accent(palette()))));
    symbol->setAlignment(Qt::AlignHCenter);

    auto* title = new QLabel(QStringLiteral("Your library is empty"), this);
    QFont titleFont = TextStyles::font(TextStyle::title2);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignHCenter);

    auto* words =
        new QLabel(QStringLiteral("Anything you archive to a drive shows up here with a preview, date, "
                                  "camera, people, scene labels and any text in the picture — "
                                  "searchable even when the drive is in a drawer."),
                   this);
    words->setObjectName(QStringLiteral("explanation"));
    words->setWordWrap(true);
    words->setAlignment(Qt::AlignHCenter);
    // A fixed width, so the wrapped lines get the height they need inside the centred column.
    words->setFixedWidth(540);
    // Some hosts (a stacked page) don't ask a label for its height at a width: reserve it here.
    words->ensurePolished();
    // The 540 here must equal the fixed width above, or the reserved height would belong to other
    // line breaks. Polishing comes first so that the label is measured with its final style and
    // font.
    words->setMinimumHeight(words->heightForWidth(540));
    QPalette quiet = words->palette();
    quiet.setColor(QPalette::WindowText, Colors::secondary(palette()));
    words->setPalette(quiet);

    index_ = new QPushButton(QStringLiteral("Index a Drive You Already Have…"), this);
    index_->setObjectName(QStringLiteral("indexDrive"));
    // Signal to signal: the click is passed on without a slot in between.
    connect(index_, &QPushButton::clicked, this, &LibraryEmptyState::indexRequested);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(14);
    // This stretch and its twin at the end share the spare height equally, which keeps the column
    // in the middle.
    column->addStretch(1);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addWidget(words, 0, Qt::AlignHCenter);
    column->addWidget(index_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}
