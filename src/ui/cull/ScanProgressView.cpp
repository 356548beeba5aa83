// The scan progress screen, read from the session's progress counters.
#include "ui/cull/ScanProgressView.h"

#include "cull/CullSession.h"
#include "ui/common/Colors.h"
#include "ui/common/Formats.h"
#include "ui/common/SheetParts.h"
#include "ui/common/TextStyles.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

ScanProgressView::ScanProgressView(CullSession& session, QWidget* parent)
    : QWidget(parent), session_(session), bar_(new QProgressBar(this)), status_(new QLabel(this)),
      count_(new QLabel(this)), cancel_(new QPushButton(QStringLiteral("Cancel"), this)) {
    bar_->setObjectName(QStringLiteral("scanProgress"));
    bar_->setFixedWidth(420);
    bar_->setTextVisible(false);
    status_->setObjectName(QStringLiteral("scanStatus"));
    status_->setAlignment(Qt::AlignHCenter);
    // Shown literally, so a status that contains angle brackets is not taken for markup.
    status_->setTextFormat(Qt::PlainText);
    SheetParts::style(status_, TextStyle::headline);
    count_->setObjectName(QStringLiteral("scanCount"));
    count_->setAlignment(Qt::AlignHCenter);
    SheetParts::style(count_, TextStyle::body, Colors::secondary(palette()));
    // The line keeps its width while it counts.
    count_->setFont(TextStyles::monospacedDigits(count_->font()));
    cancel_->setObjectName(QStringLiteral("cancelScan"));
    connect(cancel_, &QPushButton::clicked, this, [this] { session_.cancel(); });

    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->addStretch(1);
    column->addWidget(bar_, 0, Qt::AlignHCenter);
    column->addWidget(status_, 0, Qt::AlignHCenter);
    column->addWidget(count_, 0, Qt::AlignHCenter);
    column->addWidget(cancel_, 0, Qt::AlignHCenter);
    column->addStretch(1);

    // Each signal leads to a full re-read of the session, so the order in which they arrive does
    // not matter. The list compiles because the three signals share one signature.
    for (auto changed : {&CullSession::progressDoneChanged, &CullSession::progressTotalChanged,
                         &CullSession::statusTextChanged})
        connect(&session_, changed, this, &ScanProgressView::refresh);
    // The signals report later changes only, so the values the session already has are read here.
    refresh();
}

void ScanProgressView::refresh() {
    const qint64 total = session_.progressTotal();
    const qint64 done = session_.progressDone();
    status_->setText(session_.statusText());
    count_->setVisible(total > 0);
    if (total <= 0) {
        // The count line keeps its old text on this path, but it has just been hidden and is
        // rewritten before it matters again.
        bar_->setRange(0, 0);
        return;
    }
    // QProgressBar counts in int; a larger total is scaled onto the same fraction.
    constexpr qint64 limit = std::numeric_limits<int>::max();
    // The added 1 rounds the divisor up so that the result fits an int. A total of 5,000,000,000
    // gives 2 + 1 = 3 and a range of 1,666,666,666; a done of 2,500,000,000 then becomes
    // 833,333,333, still half.
    const qint64 scale = total > limit ? total / limit + 1 : 1;
    bar_->setRange(0, int(total / scale));
    // QProgressBar ignores a value outside its range, so done is clamped before it is scaled.
    bar_->setValue(int(std::clamp<qint64>(done, 0, total) / scale));
    count_->setText(QStringLiteral("%1 of %2").arg(Formats::grouped(done), Formats::grouped(total)));
}
