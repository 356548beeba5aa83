// The Photos scope sheet: access, albums and a live count of the chosen part of the library.
#include "ui/cull/PhotosScopeSheet.h"

#include "core/OwnedFuture.h"
#include "core/Plural.h"
#include "cull/CullPools.h"
#include "cull/CullSession.h"
#include "ui/common/Colors.h"
#include "ui/common/Formats.h"
#include "ui/common/PhotoLibraryDialogs.h"
#include "ui/common/PlatformWords.h"
#include "ui/common/SheetParts.h"
#include "ui/common/Spinner.h"
#include "ui/common/TextStyles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QtConcurrent>

// Builds the asking, refused and form panels together in one column and leaves it to refresh() to
// show the one that fits authorized_. An empty std::function tests false, so leaving out `counter`
// selects PhotosSource::count. The access request is started last, when the widgets its answer
// will change all exist.
PhotosScopeSheet::PhotosScopeSheet(CullSession& session, QWidget* parent, Counter counter)
    : QDialog(parent), session_(session),
      counter_(counter ? std::move(counter) : Counter(PhotosSource::count)) {
    setWindowTitle(QStringLiteral("Cull your Photos library"));
    setFixedWidth(560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    QFont titleFont = TextStyles::font(TextStyle::title2);
    titleFont.setWeight(QFont::DemiBold);
    titleRow->addWidget(SheetParts::symbolLabel(QStringLiteral("photo.on.rectangle.angled"),
                                                QFontMetrics(titleFont).height(),
                                                palette().color(QPalette::WindowText), this));
    auto* title = new QLabel(QStringLiteral("Cull your Photos library"), this);
    title->setFont(titleFont);
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);

    auto* intro = new QLabel(
        PlatformWords::text(QStringLiteral(
            "Works with iCloud Photos. Brindlow checks Photos' own previews, so nothing big is downloaded "
            "to cull. Full originals are pulled from iCloud only when you archive them to a drive — then "
            "you can remove them from Photos to free iCloud space.")),
        this);
    intro->setWordWrap(true);
    SheetParts::style(intro, TextStyle::callout, Colors::secondary());
    column->addWidget(intro);

    asking_ = new QWidget(this);
    asking_->setObjectName(QStringLiteral("asking"));
    auto* askingRow = new QHBoxLayout(asking_);
    askingRow->setContentsMargins(0, 0, 0, 0);
    askingRow->addWidget(new Spinner(asking_));
    askingRow->addWidget(new QLabel(QStringLiteral("Asking for access to Photos…"), asking_), 1);
    column->addWidget(asking_);

    refused_ = new QWidget(this);
    refused_->setObjectName(QStringLiteral("refused"));
    auto* refusedColumn = new QVBoxLayout(refused_);
    refusedColumn->setContentsMargins(0, 0, 0, 0);
    refusedColumn->setSpacing(10);
    auto* refusedRow = new QHBoxLayout;
    refusedRow->setSpacing(8);
    refusedRow->addWidget(SheetParts::symbolLabel(QStringLiteral("lock"), 18, Colors::orange(), refused_), 0,
                          Qt::AlignTop);
    auto* refusal = new QLabel(PlatformWords::text(QStringLiteral(
                                   "Brindlow isn't allowed to read your Photos library. Turn it on in "
                                   "System Settings ▸ Privacy & Security ▸ Photos, then try again.")),
                               refused_);
    refusal->setObjectName(QStringLiteral("refusal"));
    refusal->setWordWrap(true);
    SheetParts::style(refusal, TextStyle::body, Colors::orange());
    refusedRow->addWidget(refusal, 1);
    refusedColumn->addLayout(refusedRow);
    QPushButton* privacy = SheetButtons::make(refused_, QStringLiteral("Open Privacy Settings"),
                                              QStringLiteral("openPrivacySettings"));
    refusedColumn->addWidget(privacy, 0, Qt::AlignLeft);
    column->addWidget(refused_);

    form_ = new QWidget(this);
    form_->setObjectName(QStringLiteral("form"));
    auto* formColumn = new QVBoxLayout(form_);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->setSpacing(8);
    auto* group = new QFrame(form_);
    group->setFrameShape(QFrame::StyledPanel);
    auto* fields = new QFormLayout(group);
    fields->setContentsMargins(14, 12, 14, 12);
    fields->setVerticalSpacing(10);
    from_ = new QComboBox(group);
    from_->setObjectName(QStringLiteral("from"));
    // This entry carries an empty id as its data, which scope() reads as no album chosen.
    from_->addItem(QStringLiteral("Everything in Photos"), QString());
    fields->addRow(QStringLiteral("From"), from_);
    olderOnly_ = new QCheckBox(QStringLiteral("Only things older than…"), group);
    olderOnly_->setObjectName(QStringLiteral("olderOnly"));
    olderOnly_->setChecked(true);
    fields->addRow(olderOnly_);
    months_ = new QSpinBox(group);
    months_->setObjectName(QStringLiteral("months"));
    // The lower bound keeps the age limit at one month or more, so scope() never passes zero or a
    // negative number.
    months_->setRange(1, 120);
    months_->setSingleStep(1);
    months_->setValue(12);
    // The suffix is display text only; value() still returns the bare number.
    months_->setSuffix(QStringLiteral(" months  (keeps recent photos on your phone)"));
    fields->addRow(months_);
    photos_ = new QCheckBox(QStringLiteral("Photos"), group);
    photos_->setObjectName(QStringLiteral("photos"));
    photos_->setChecked(true);
    fields->addRow(photos_);
    videos_ = new QCheckBox(QStringLiteral("Videos"), group);
    videos_->setObjectName(QStringLiteral("videos"));
    videos_->setChecked(true);
    fields->addRow(videos_);
    formColumn->addWidget(group);
    countLine_ = new QLabel(form_);
    countLine_->setObjectName(QStringLiteral("countLine"));
    SheetParts::style(countLine_, TextStyle::body, Colors::secondary());
    formColumn->addWidget(countLine_);
    column->addWidget(form_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* cancel = SheetButtons::make(this, QStringLiteral("Cancel"), QStringLiteral("cancel"));
    buttons->addWidget(cancel);
    start_ = SheetButtons::make(this, QStringLiteral("Start"), QStringLiteral("start"),
                                SheetButtons::Role::Default);
    buttons->addWidget(start_);
    column->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(start_, &QPushButton::clicked, this, &PhotosScopeSheet::start);
    // No system settings page here: the library's own access dialog takes its place. This sheet
    // shows the new standing only when it is opened again.
    connect(privacy, &QPushButton::clicked, this, [this] { PhotoLibraryDialogs::openAccessDialog(this); });
    // The connections come after the defaults are set, so filling in the form starts no count.
    // From here on a change to any of these fields goes through recount().
    connect(from_, &QComboBox::currentIndexChanged, this, &PhotosScopeSheet::recount);
    connect(olderOnly_, &QCheckBox::toggled, this, &PhotosScopeSheet::recount);
    connect(months_, &QSpinBox::valueChanged, this, &PhotosScopeSheet::recount);
    connect(photos_, &QCheckBox::toggled, this, &PhotosScopeSheet::recount);
    connect(videos_, &QCheckBox::toggled, this, &PhotosScopeSheet::recount);
    // Needs every widget above to exist. With authorized_ still absent it shows the asking panel
    // and disables "Start".
    refresh();

    // authorize() blocks until the library answers, which may mean until the user answers its
    // prompt: never on the main thread.
    OwnedFuture::then(this, QtConcurrent::run(&CullPools::user(), [] { return PhotosSource::authorize(); }),
                      [this](bool allowed) { authorizationArrived(allowed); });
}

// Returns while the sheet is still open. Since the sheet is deleted once closed, a caller must not
// use the pointer after that.
PhotosScopeSheet* PhotosScopeSheet::present(CullSession& session, QWidget* parent) {
    auto* sheet = new PhotosScopeSheet(session, parent);
    SheetButtons::open(sheet);
    return sheet;
}

// Reads the choice straight from the widgets on every call, so there is no second copy to keep in
// step. It must therefore run on the main thread.
PhotosSource::Scope PhotosScopeSheet::scope() const {
    PhotosSource::Scope scope;
    const QString albumID = from_->currentData().toString();
    if (!albumID.isEmpty()) {
        scope.albumID = albumID;
        // The title is looked up by id because the combo box text also holds the count: an entry
        // reading "Trips (12)" belongs to an album titled "Trips".
        for (const PhotosSource::Album& album : albums_)
            if (album.id == albumID) {
                scope.albumName = album.title;
                break;
            }
    }
    // With the box off the field keeps Scope's own default, so the number left in the hidden spin
    // box has no effect.
    if (olderOnly_->isChecked()) scope.olderThanMonths = months_->value();
    scope.includePhotos = photos_->isChecked();
    scope.includeVideos = videos_->isChecked();
    return scope;
}

// Stores the answer before refresh(), which picks the panel from it. A refusal stops here, with no
// albums read and no count started. When access is allowed, the first automatic count waits for
// albumsArrived().
void PhotosScopeSheet::authorizationArrived(bool allowed) {
    authorized_ = allowed;
    refresh();
    if (!allowed) return;
    OwnedFuture::then(this, QtConcurrent::run(&CullPools::user(), [] { return PhotosSource::albums(); }),
                      [this](std::vector<PhotosSource::Album> albums) { albumsArrived(std::move(albums)); });
}

void PhotosScopeSheet::albumsArrived(std::vector<PhotosSource::Album> albums) {
    albums_ = std::move(albums);
    {
        // Clearing, adding entries and setting the index can each emit currentIndexChanged, and
        // each emission would start a count. The blocker lasts to the end of this inner scope, and
        // the single recount() after it covers the rebuilt list.
        const QSignalBlocker quiet(from_);
        // Must be read before clear(), which discards the current entry and its data.
        const QString chosen = from_->currentData().toString();
        from_->clear();
        from_->addItem(QStringLiteral("Everything in Photos"), QString());
        for (const PhotosSource::Album& album : albums_)
            from_->addItem(QStringLiteral("%1 (%2)").arg(album.title, Formats::grouped(album.count)),
                           album.id);
        // findData() returns -1 when the chosen album is no longer listed, and max(0, -1) then
        // selects the first entry, everything in Photos. An album that is still there stays
        // selected even if its position changed.
        from_->setCurrentIndex(std::max(0, from_->findData(chosen)));
    }
    recount();
}

void PhotosScopeSheet::recount() {
    // Shows the effect of the new choice at once, such as the months field appearing or "Start"
    // being disabled, without waiting for the count.
    refresh();
    // Numbers this request so its answer can be recognised. If one change starts count 4 and the
    // next starts count 5, the answer to 4 finds countGeneration_ at 5 and is dropped, whichever
    // finishes first.
    const quint64 generation = ++countGeneration_;
    // The counter is copied and scope() evaluated here, before the task starts, so the pool thread
    // touches neither widgets nor members of the sheet.
    OwnedFuture::then(this,
                      QtConcurrent::run(&CullPools::user(),
                                        [counter = counter_, scope = scope()] { return counter(scope); }),
                      [this, generation](qint64 count) {
                          // A count started for an earlier choice may finish after the current one's.
                          if (generation != countGeneration_) return;
                          count_ = count;
                          refresh();
                          emit countShown();
                      });
}

// Derives visibility, texts and the button's state from the members and widgets alone, so it can
// be called after any change and in any order.
void PhotosScopeSheet::refresh() {
    // This tests whether an answer exists, not what it is. An empty optional equals neither false
    // nor true, so exactly one of the three panels is visible in each state.
    asking_->setVisible(!authorized_);
    refused_->setVisible(authorized_ == false);
    form_->setVisible(authorized_ == true);
    months_->setVisible(olderOnly_->isChecked());
    // Hidden until the first count arrives; afterwards the previous number stays in view while a
    // new count runs.
    countLine_->setVisible(count_.has_value());
    if (count_)
        countLine_->setText(
            Plural::of(*count_, QStringLiteral("%1 item matches."), QStringLiteral("%1 items match."))
                .arg(Formats::grouped(*count_)));
    const bool someKind = photos_->isChecked() || videos_->isChecked();
    // An absent count compares unequal to 0, so "Start" need not wait for the first count; only a
    // known zero disables it. No count yet or a count of 37 allows it, 0 does not. Photos or
    // videos must be ticked as well.
    start_->setEnabled(authorized_ == true && count_ != 0 && someKind);
    // Panels and rows that appear or vanish change the height needed; the fixed width stays.
    adjustSize();
}

void PhotosScopeSheet::start() {
    // The button's state stands for the conditions in refresh(), so a call while it is disabled
    // does nothing.
    if (!start_->isEnabled()) return;
    // The scope is taken before accept(), while the widgets it is read from surely still exist.
    session_.openPhotos(scope());
    accept();
}
