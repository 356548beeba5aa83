// The archive screen's form: its frame, the three sections of source, destination and second copy,
// the start row, the warnings, the removal confirmation and the drive format help.
#include "ui/archive/ArchiveView.h"

#include "archive/ArchiveOptions.h"
#include "core/Plural.h"
#include "core/Url.h"
#include "cull/CullSession.h"
#include "media/ByteFormat.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "ui/archive/ArchiveNamesSection.h"
#include "ui/archive/ArchiveOptionsSection.h"
#include "ui/archive/CardGrid.h"
#include "ui/archive/DriveCard.h"
#include "ui/archive/DriveFormatHelp.h"
#include "ui/archive/NextDriveSheet.h"
#include "ui/archive/ProgressPanel.h"
#include "ui/archive/SectionBox.h"
#include "ui/common/Colors.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Formats.h"
#include "ui/common/Panels.h"
#include "ui/common/PlatformWords.h"
#include "ui/common/Presenter.h"
#include "ui/common/SheetParts.h"
#include "ui/common/Spinner.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

constexpr int columnWidth = 880;
constexpr int margin = 28;

// A page of the stack. A hidden page asks for no room, so the scrolling column is as tall as the
// page on show, not as the tallest page.
class Page : public QWidget {
public:
    using QWidget::QWidget;
    int heightForWidth(int width) const override { return isHidden() ? 0 : QWidget::heightForWidth(width); }
    QSize sizeHint() const override { return isHidden() ? QSize(0, 0) : QWidget::sizeHint(); }
    QSize minimumSizeHint() const override { return isHidden() ? QSize(0, 0) : QWidget::minimumSizeHint(); }
};

QVBoxLayout* column(QWidget* widget, int spacing) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QLabel* wrapped(QWidget* parent, const char* name, TextStyle style = TextStyle::body,
                std::optional<QColor> color = std::nullopt) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    // A wrapped label guesses a minimum height of several lines; its height for the width it gets is
    // what counts.
    label->setMinimumHeight(1);
    SheetParts::style(label, style, color);
    return label;
}

// The first lines of the files a folder source left out, and how many more there are.
QString leftOutLines(const QStringList& leftOut) {
    constexpr qsizetype shown = 5;
    QString text = leftOut.mid(0, shown).join(u'\n');
    if (leftOut.size() > shown) text += QStringLiteral("\n%1 more left out.").arg(leftOut.size() - shown);
    return text;
}

// A symbol beside wrapping text, in one style and colour; the text is the row's QLabel child
// named `name`.
QWidget* note(QWidget* parent, const char* name, const QString& symbol, TextStyle style, const QColor& color,
              const QString& text = {}) {
    auto* row = new QWidget(parent);
    row->setObjectName(QString::fromLatin1(name) + QStringLiteral("Row"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const int side = QFontMetrics(TextStyles::font(style)).height();
    layout->addWidget(SheetParts::symbolLabel(symbol, side, color, row), 0, Qt::AlignTop);
    QLabel* label = wrapped(row, name, style, color);
    label->setText(text);
    layout->addWidget(label, 1);
    return row;
}

QLabel* textOf(QWidget* noteRow) {
    return noteRow->findChild<QLabel*>(noteRow->objectName().chopped(3));
}

// A button that reads as a link: accent text, no frame.
QPushButton* linkButton(QWidget* parent, const QString& text, const char* name) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(TextStyles::font(TextStyle::callout));
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0; color: %1; text-align: left; }"
                       "QPushButton:hover { text-decoration: underline; }")
            .arg(Colors::accent().name()));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QPushButton* plainButton(QWidget* parent, const QString& text, const char* name) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    return button;
}

// Sets a field's text only when it differs, so a field being typed in keeps its cursor.
void setTextIfDifferent(QLineEdit* field, const QString& text) {
    if (field->text() != text) field->setText(text);
}

void setChecked(QAbstractButton* button, bool on) {
    if (button->isChecked() == on) return;
    const QSignalBlocker quiet(button);
    button->setChecked(on);
}

void setShown(QWidget* widget, bool shown) {
    if (widget->isVisibleTo(widget->parentWidget()) != shown) widget->setVisible(shown);
}

} // namespace

ArchiveView::ArchiveView(CullSession& session, VolumeMonitor& volumes, ArchiveModel& archive,
                         LibraryModel& library, QWidget* parent)
    : QWidget(parent), session_(session), volumes_(volumes), archive_(archive), library_(library) {
    setWindowTitle(QStringLiteral("Archive to Drive"));
    setObjectName(QStringLiteral("archiveView"));
    build();
    connectModels();
    // A screen opened while a run exists derives its form once the run's result is dismissed.
    draw(HiddenForm::left);
}

ArchiveView::~ArchiveView() = default;

// ---- building ----

void ArchiveView::build() {
    auto* outer = column(this, 0);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    outer->addWidget(divider);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll, 1);

    // The column, at most 880 wide, centred in whatever width the window gives.
    auto* canvas = new QWidget(scroll);
    auto* centring = new QHBoxLayout(canvas);
    centring->setContentsMargins(0, 0, 0, 0);
    centring->setSpacing(0);
    auto* body = new QWidget(canvas);
    body->setObjectName(QStringLiteral("column"));
    body->setMaximumWidth(columnWidth);
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(margin, margin, margin, margin);
    stack->setSpacing(20);
    // No alignment on the column: an aligned item gives the scroll area no height for its width,
    // and the column would be squeezed into the window instead of scrolling.
    centring->addStretch(1);
    centring->addWidget(body, 1000);
    centring->addStretch(1);
    scroll->setWidget(canvas);

    stack->addWidget(buildHeader());

    pages_ = new QStackedWidget(body);
    pages_->setObjectName(QStringLiteral("pages"));
    form_ = new Page(pages_);
    form_->setObjectName(QStringLiteral("form"));
    auto* form = column(form_, 20);

    auto* source =
        new SectionBox(QStringLiteral("1. What to archive"), QStringLiteral("photo.on.rectangle"), form_);
    source->setObjectName(QStringLiteral("section1"));
    buildSourceSection(source);
    form->addWidget(source);
    auto* destination =
        new SectionBox(QStringLiteral("2. Which drive"), QStringLiteral("externaldrive"), form_);
    destination->setObjectName(QStringLiteral("section2"));
    buildDestinationSection(destination);
    form->addWidget(destination);
    auto* mirror = new SectionBox(QStringLiteral("3. Second copy (recommended)"),
                                  QStringLiteral("externaldrive.badge.plus"), form_);
    mirror->setObjectName(QStringLiteral("section3"));
    buildMirrorSection(mirror);
    form->addWidget(mirror);
    namingBox_ =
        new SectionBox(QStringLiteral("4. Names & credits"), QStringLiteral("character.cursor.ibeam"), form_);
    namingBox_->setObjectName(QStringLiteral("section4"));
    namingBox_->content()->addWidget(new ArchiveNamesSection(archive_, session_, namingBox_));
    form->addWidget(namingBox_);
    optionsBox_ = new SectionBox(QStringLiteral("5. Options"), QStringLiteral("slider.horizontal.3"), form_);
    optionsBox_->setObjectName(QStringLiteral("section5"));
    optionsBox_->content()->addWidget(new ArchiveOptionsSection(archive_, session_, optionsBox_));
    form->addWidget(optionsBox_);
    form->addWidget(buildStartRow());

    insideWarning_ = note(form_, "insideWarning", QStringLiteral("exclamationmark.octagon.fill"),
                          TextStyle::body, Colors::red());
    form->addWidget(insideWarning_);
    spaceWarning_ = wrapped(form_, "spaceWarning", TextStyle::body, Colors::red());
    form->addWidget(spaceWarning_);
    mirrorSpaceWarning_ = wrapped(form_, "mirrorSpaceWarning", TextStyle::body, Colors::red());
    form->addWidget(mirrorSpaceWarning_);
    pages_->addWidget(form_);

    progressPage_ = buildProgressPage();
    pages_->addWidget(progressPage_);
    stack->addWidget(pages_);
    stack->addStretch(1);
}

QWidget* ArchiveView::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    auto* layout = column(header, 6);
    auto* title = new QLabel(QStringLiteral("Offload to an external drive"), header);
    title->setObjectName(QStringLiteral("headline"));
    QFont font = TextStyles::font(TextStyle::largeTitle);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    layout->addWidget(title);
    QLabel* subtitle = wrapped(header, "subtitle", TextStyle::body, Colors::secondary());
    subtitle->setText(QStringLiteral(
        "Every file is checksummed while it copies, then read back from the drive and compared before it "
        "counts as done. Everything archived stays searchable in Library — even with the drive unplugged."));
    layout->addWidget(subtitle);
    return header;
}

void ArchiveView::buildSourceSection(SectionBox* box) {
    QWidget* host = box;
    QVBoxLayout* content = box->content();

    // Two segments that read as one control.
    auto* segments = new QWidget(host);
    segments->setObjectName(QStringLiteral("sourcePicker"));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    sourcePicker_ = new QButtonGroup(this);
    sourcePicker_->setExclusive(true);
    const std::pair<ArchiveModel::SourceMode, QString> modes[] = {
        {ArchiveModel::SourceMode::session, QStringLiteral("Keepers from my cull")},
        {ArchiveModel::SourceMode::folder, QStringLiteral("A whole folder or card")}};
    for (const auto& [mode, label] : modes) {
        QPushButton* segment = plainButton(segments, label, "");
        segment->setObjectName(QStringLiteral("source_") + ArchiveModel::rawValue(mode));
        segment->setCheckable(true);
        sourcePicker_->addButton(segment, int(mode));
        segmentRow->addWidget(segment);
    }
    segmentRow->addStretch(1);
    // One control of two segments: the chosen one filled with the accent.
    const QPalette pal = palette();
    segments->setStyleSheet(
        QStringLiteral(
            "QPushButton { border: 1px solid %1; padding: 4px 12px; background: %2; }"
            "QPushButton#source_session { border-top-left-radius: 6px; border-bottom-left-radius: 6px; }"
            "QPushButton#source_folder { border-left: none; border-top-right-radius: 6px;"
            " border-bottom-right-radius: 6px; }"
            "QPushButton:checked { background: %3; color: %4; }")
            .arg(pal.color(QPalette::Mid).name(), pal.color(QPalette::Button).name(),
                 Colors::accent(pal).name(), pal.color(QPalette::HighlightedText).name()));
    content->addWidget(segments);

    sessionSource_ = new QWidget(host);
    sessionSource_->setObjectName(QStringLiteral("sessionSource"));
    auto* session = column(sessionSource_, 12);
    includeUnflagged_ =
        new QCheckBox(QStringLiteral("Include unreviewed shots (everything not rejected)"), sessionSource_);
    includeUnflagged_->setObjectName(QStringLiteral("includeUnflagged"));
    session->addWidget(includeUnflagged_);
    sessionSummary_ = wrapped(sessionSource_, "sessionSummary", TextStyle::body, Colors::secondary());
    session->addWidget(sessionSummary_);
    photosNote_ =
        note(sessionSource_, "photosNote", QStringLiteral("icloud.and.arrow.down"), TextStyle::callout,
             Colors::secondary(),
             QStringLiteral("Originals are downloaded from iCloud as they're archived, so this needs an "
                            "internet connection."));
    session->addWidget(photosNote_);
    noCull_ = wrapped(sessionSource_, "noCull", TextStyle::body, Colors::secondary());
    noCull_->setText(QStringLiteral(
        "No cull open. Cull a folder or your Photos library first, or switch to “A whole folder or card”."));
    session->addWidget(noCull_);
    content->addWidget(sessionSource_);

    folderSource_ = new QWidget(host);
    folderSource_->setObjectName(QStringLiteral("folderSource"));
    auto* folder = column(folderSource_, 12);
    auto* pathRow = new QHBoxLayout;
    pathRow->setSpacing(8);
    folderPath_ = new ElidedLabel(QString(), folderSource_, Qt::ElideMiddle);
    folderPath_->setObjectName(QStringLiteral("folderPath"));
    folderPath_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    pathRow->addWidget(folderPath_, 1);
    chooseFolder_ = plainButton(folderSource_, QStringLiteral("Choose…"), "chooseFolder");
    chooseFolder_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    pathRow->addWidget(chooseFolder_);
    folder->addLayout(pathRow);
    reading_ = new QWidget(folderSource_);
    reading_->setObjectName(QStringLiteral("reading"));
    auto* readingRow = new QHBoxLayout(reading_);
    readingRow->setContentsMargins(0, 0, 0, 0);
    readingRow->setSpacing(8);
    readingRow->addWidget(new Spinner(reading_));
    readingRow->addWidget(new QLabel(QStringLiteral("Reading folder…"), reading_), 1);
    folder->addWidget(reading_);
    folderSummary_ = wrapped(folderSource_, "folderSummary", TextStyle::body, Colors::secondary());
    folder->addWidget(folderSummary_);
    cardNote_ =
        note(folderSource_, "cardNote", QStringLiteral("sdcard"), TextStyle::callout, Colors::secondary(),
             QStringLiteral("Card mode: files you've offloaded from this card before are skipped, and the "
                            "card itself is never erased."));
    folder->addWidget(cardNote_);
    leftOutNote_ = note(folderSource_, "leftOutNote", QStringLiteral("exclamationmark.triangle.fill"),
                        TextStyle::callout, Colors::orange());
    leftOutText_ = textOf(leftOutNote_);
    leftOutText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folder->addWidget(leftOutNote_);
    content->addWidget(folderSource_);

    placeholdersNote_ =
        note(host, "placeholdersNote", QStringLiteral("icloud"), TextStyle::callout, Colors::orange());
    placeholdersText_ = textOf(placeholdersNote_);
    content->addWidget(placeholdersNote_);

    connect(sourcePicker_, &QButtonGroup::idClicked, this,
            [this](int id) { archive_.setSourceMode(ArchiveModel::SourceMode(id)); });
    connect(includeUnflagged_, &QCheckBox::toggled, &archive_, &ArchiveModel::setIncludeUnflagged);
    connect(chooseFolder_, &QPushButton::clicked, this, &ArchiveView::chooseSourceFolder);
}

void ArchiveView::buildDestinationSection(SectionBox* box) {
    QWidget* host = box;
    QVBoxLayout* content = box->content();

    noDrives_ = wrapped(host, "noDrives", TextStyle::body, Colors::secondary());
    noDrives_->setText(QStringLiteral("Plug in an external SSD or drive — it will show up here."));
    content->addWidget(noDrives_);
    destinationCards_ = new QWidget(host);
    destinationCards_->setObjectName(QStringLiteral("destinationCards"));
    destinationGrid_ = new CardGrid(destinationCards_);
    content->addWidget(destinationCards_);

    destinationFat_ = note(host, "destinationFat", QStringLiteral("exclamationmark.triangle.fill"),
                           TextStyle::callout, Colors::orange());
    destinationFatText_ = textOf(destinationFat_);
    {
        auto* warning = new QWidget(host);
        warning->setObjectName(QStringLiteral("destinationFatWarning"));
        auto* stack = column(warning, 4);
        destinationFat_->setParent(warning);
        stack->addWidget(destinationFat_);
        QPushButton* link =
            linkButton(warning, QStringLiteral("Which format should my drive be?"), "destinationFatHelp");
        connect(link, &QPushButton::clicked, this, &ArchiveView::openFormatHelp);
        stack->addWidget(link);
        content->addWidget(warning);
        destinationFat_ = warning;
    }

    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(8);
    otherFolder_ = plainButton(host, QStringLiteral("Other Folder…"), "otherFolder");
    otherFolder_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    folderRow->addWidget(otherFolder_);
    customPath_ = new ElidedLabel(QString(), host, Qt::ElideMiddle);
    customPath_->setObjectName(QStringLiteral("customPath"));
    SheetParts::style(customPath_, TextStyle::body, Colors::secondary());
    customPath_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    folderRow->addWidget(customPath_, 100);
    // The flexible space: the path takes it while shown.
    folderRow->addStretch(1);
    QPushButton* formats =
        linkButton(host, QStringLiteral("Which format should my drive be?"), "formatsHelp");
    folderRow->addWidget(formats);
    content->addLayout(folderRow);

    subfolderRow_ = new QWidget(host);
    subfolderRow_->setObjectName(QStringLiteral("subfolderRow"));
    auto* subfolderLayout = new QHBoxLayout(subfolderRow_);
    subfolderLayout->setContentsMargins(0, 0, 0, 0);
    subfolderLayout->setSpacing(8);
    auto* subfolderLabel = new QLabel(QStringLiteral("Folder on the drive"), subfolderRow_);
    subfolderLayout->addWidget(subfolderLabel);
    subfolder_ = new QLineEdit(subfolderRow_);
    subfolder_->setObjectName(QStringLiteral("subfolder"));
    subfolder_->setPlaceholderText(QStringLiteral("Brindlow Archive"));
    subfolder_->setFixedWidth(260);
    subfolderLabel->setBuddy(subfolder_);
    subfolderLayout->addWidget(subfolder_);
    subfolderLayout->addStretch(1);
    content->addWidget(subfolderRow_);

    auto* layoutRow = new QHBoxLayout;
    layoutRow->setSpacing(8);
    auto* layoutLabel = new QLabel(QStringLiteral("Organize by"), host);
    layoutRow->addWidget(layoutLabel);
    layoutPicker_ = new QComboBox(host);
    layoutPicker_->setObjectName(QStringLiteral("layout"));
    for (ArchiveLayout layout : ArchiveLayouts::allCases)
        layoutPicker_->addItem(ArchiveLayouts::label(layout), ArchiveLayouts::rawValue(layout));
    layoutPicker_->setMaximumWidth(420);
    layoutLabel->setBuddy(layoutPicker_);
    layoutRow->addWidget(layoutPicker_);
    layoutRow->addStretch(1);
    content->addLayout(layoutRow);

    spanning_ = new QCheckBox(QStringLiteral("Continue onto another drive when this one fills up"), host);
    spanning_->setObjectName(QStringLiteral("spanning"));
    content->addWidget(spanning_);
    spanningNote_ = wrapped(host, "spanningNote", TextStyle::caption, Colors::secondary());
    spanningNote_->setText(QStringLiteral("When it's full, Brindlow pauses and asks for the next drive. The "
                                          "Library remembers which drive every file went to."));
    content->addWidget(spanningNote_);

    connect(otherFolder_, &QPushButton::clicked, this, &ArchiveView::chooseOtherFolder);
    connect(formats, &QPushButton::clicked, this, &ArchiveView::openFormatHelp);
    connect(subfolder_, &QLineEdit::textEdited, &archive_, &ArchiveModel::setSubfolder);
    connect(layoutPicker_, &QComboBox::activated, this, [this](int index) {
        if (auto layout = ArchiveLayouts::fromRawValue(layoutPicker_->itemData(index).toString()))
            archive_.setLayout(*layout);
    });
    connect(spanning_, &QCheckBox::toggled, &archive_, &ArchiveModel::setAllowSpanning);
}

void ArchiveView::buildMirrorSection(SectionBox* box) {
    QWidget* host = box;
    QVBoxLayout* content = box->content();

    mirrorToggle_ =
        new QCheckBox(QStringLiteral("Also copy everything to a second drive at the same time"), host);
    mirrorToggle_->setObjectName(QStringLiteral("mirror"));
    content->addWidget(mirrorToggle_);

    mirrorBody_ = new QWidget(host);
    mirrorBody_->setObjectName(QStringLiteral("mirrorBody"));
    auto* body = column(mirrorBody_, 12);
    noMirror_ = wrapped(mirrorBody_, "noMirror", TextStyle::body, Colors::secondary());
    noMirror_->setText(
        QStringLiteral("Plug in a second drive. Pros keep two copies on two different drives so "
                       "one failing drive never loses anything."));
    body->addWidget(noMirror_);
    mirrorCards_ = new QWidget(mirrorBody_);
    mirrorCards_->setObjectName(QStringLiteral("mirrorCards"));
    mirrorGrid_ = new CardGrid(mirrorCards_);
    body->addWidget(mirrorCards_);

    auto* warning = new QWidget(mirrorBody_);
    warning->setObjectName(QStringLiteral("mirrorFatWarning"));
    auto* stack = column(warning, 4);
    QWidget* fatNote = note(warning, "mirrorFat", QStringLiteral("exclamationmark.triangle.fill"),
                            TextStyle::callout, Colors::orange());
    mirrorFatText_ = textOf(fatNote);
    stack->addWidget(fatNote);
    QPushButton* link =
        linkButton(warning, QStringLiteral("Which format should my drive be?"), "mirrorFatHelp");
    connect(link, &QPushButton::clicked, this, &ArchiveView::openFormatHelp);
    stack->addWidget(link);
    body->addWidget(warning);
    mirrorFat_ = warning;

    QLabel* both = wrapped(mirrorBody_, "mirrorNote", TextStyle::caption, Colors::secondary());
    both->setText(QStringLiteral("Both copies are read back and checked before a file counts as done."));
    body->addWidget(both);
    content->addWidget(mirrorBody_);

    connect(mirrorToggle_, &QCheckBox::toggled, &archive_, &ArchiveModel::setMirrorEnabled);
}

QWidget* ArchiveView::buildStartRow() {
    auto* row = new QWidget(form_);
    row->setObjectName(QStringLiteral("startRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    destinationText_ = new ElidedLabel(QString(), row, Qt::ElideMiddle);
    destinationText_->setObjectName(QStringLiteral("destinationText"));
    SheetParts::style(destinationText_, TextStyle::callout, Colors::secondary());
    destinationText_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(destinationText_, 1);

    archiveButton_ = new QPushButton(row);
    archiveButton_->setObjectName(QStringLiteral("archive"));
    archiveButton_->setAutoDefault(false);
    const QPalette pal = palette();
    archiveButton_->setIcon(
        Symbols::icon(QStringLiteral("externaldrive.badge.checkmark"), pal.color(QPalette::HighlightedText)));
    archiveButton_->setIconSize(QSize(18, 18));
    QFont font = TextStyles::font(TextStyle::body);
    font.setWeight(QFont::DemiBold);
    archiveButton_->setFont(font);
    // The one prominent action of the screen: filled with the accent, large.
    const QColor accent = Colors::accent(pal);
    archiveButton_->setStyleSheet(
        QStringLiteral("QPushButton#archive { background: %1; color: %2; border: none; border-radius: 7px;"
                       " padding: 9px 18px; }"
                       "QPushButton#archive:pressed { background: %3; }"
                       "QPushButton#archive:disabled { background: %4; color: %5; }")
            .arg(accent.name(), pal.color(QPalette::HighlightedText).name(), accent.darker(120).name(),
                 Colors::withOpacity(accent, 0.35).name(QColor::HexArgb),
                 Colors::withOpacity(pal.color(QPalette::HighlightedText), 0.8).name(QColor::HexArgb)));
    layout->addWidget(archiveButton_);
    connect(archiveButton_, &QPushButton::clicked, this, &ArchiveView::archivePressed);
    return row;
}

QWidget* ArchiveView::buildProgressPage() {
    auto* page = new Page(pages_);
    page->setObjectName(QStringLiteral("progressPage"));
    auto* layout = column(page, 20);
    // The panel follows the model's progress by itself, the photo-library guide's runs included.
    progressPanel_ = new ProgressPanel(archive_, volumes_, page);
    progressPanel_->setObjectName(QStringLiteral("progress"));
    layout->addWidget(progressPanel_);
    connect(progressPanel_, &ProgressPanel::openLibrary, this, &ArchiveView::goToLibrary);
    return page;
}

void ArchiveView::connectModels() {
    const auto inputChanged = [this] {
        formStale_ = true;
        scheduleRefresh();
    };
    for (auto signal : {&ArchiveModel::sourceModeChanged, &ArchiveModel::includeUnflaggedChanged,
                        &ArchiveModel::folderSourceChanged, &ArchiveModel::folderIsCardChanged,
                        &ArchiveModel::folderItemsChanged, &ArchiveModel::preparingFolderChanged,
                        &ArchiveModel::destinationUUIDChanged, &ArchiveModel::customDestinationChanged,
                        &ArchiveModel::mirrorEnabledChanged, &ArchiveModel::mirrorUUIDChanged,
                        &ArchiveModel::subfolderChanged, &ArchiveModel::layoutChanged,
                        &ArchiveModel::allowSpanningChanged, &ArchiveModel::deleteAfterVerifyChanged})
        connect(&archive_, signal, this, inputChanged);
    for (auto signal :
         {&CullSession::itemsChanged, &CullSession::rootsChanged, &CullSession::photosScopeChanged,
          &CullSession::settingsChanged, &CullSession::titleChanged})
        connect(&session_, signal, this, inputChanged);
    connect(&volumes_, &VolumeMonitor::volumesChanged, this, inputChanged);
    connect(&library_, &LibraryModel::jobChanged, this, inputChanged);
    // A run reports several times a second. Its reports are the panel's business; the screen only
    // swaps the panel and the form when a run appears or its result is dismissed.
    connect(&archive_, &ArchiveModel::progressChanged, this, [this] {
        const bool panelWanted = archive_.progress().has_value();
        if (panelWanted != (pages_->currentWidget() == progressPage_)) scheduleRefresh();
    });
}

void ArchiveView::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!refreshPending_) return;
            draw(HiddenForm::left);
        },
        Qt::QueuedConnection);
}

// ---- drawing ----

void ArchiveView::refresh() {
    // Some inputs change with no signal (the free space of a chosen folder, a link in a path), and
    // a start decides on this state.
    formStale_ = true;
    draw(HiddenForm::drawn);
}

void ArchiveView::draw(HiddenForm hidden) {
    refreshPending_ = false;
    const bool form = !archive_.progress();
    pages_->setCurrentWidget(form ? form_ : progressPage_);
    form_->setVisible(form);
    progressPage_->setVisible(!form);
    if (formStale_ && (form || hidden == HiddenForm::drawn)) {
        state_ = ArchiveForm::derive(session_, volumes_, archive_, library_);
        refreshSource();
        refreshDestination();
        refreshMirror();
        refreshStart();
        formStale_ = false;
    }
    emit refreshed();
}

void ArchiveView::refreshSource() {
    const bool folderMode = archive_.sourceMode() == ArchiveModel::SourceMode::folder;
    setChecked(sourcePicker_->button(int(archive_.sourceMode())), true);
    const QString count =
        Plural::of(qint64(state_.items.size()), QStringLiteral("%1 item · %2"),
                   QStringLiteral("%1 items · %2"))
            .arg(Formats::grouped(qint64(state_.items.size())), ByteFormat::string(state_.bytes));

    setShown(sessionSource_, !folderMode);
    const bool culled = !session_.items().empty();
    setShown(includeUnflagged_, culled);
    setChecked(includeUnflagged_, archive_.includeUnflagged());
    setShown(sessionSummary_, culled);
    sessionSummary_->setText(count + QStringLiteral(" from ") + session_.title() +
                             QStringLiteral(" · rejects are never archived"));
    setShown(photosNote_, culled && session_.photosScope().has_value());
    setShown(noCull_, !culled);

    setShown(folderSource_, folderMode);
    const std::optional<QUrl>& folder = archive_.folderSource();
    folderPath_->setText(folder ? Url::path(*folder) : QStringLiteral("No folder chosen"));
    SheetParts::style(folderPath_, TextStyle::body, folder ? Colors::primary() : Colors::secondary());
    const bool preparing = archive_.preparingFolder();
    setShown(reading_, preparing);
    setShown(folderSummary_, !preparing && folder);
    folderSummary_->setText(count);
    setShown(cardNote_, !preparing && folder && archive_.folderIsCard());
    // Files the scan could not take (a name that isn't valid UTF-8) would otherwise only surface in
    // the run's problems, and a folder of nothing but such files would read as simply empty.
    const QStringList& leftOut = archive_.folderLeftOut();
    setShown(leftOutNote_, !preparing && folder && !leftOut.isEmpty());
    leftOutText_->setText(leftOutLines(leftOut));

    setShown(placeholdersNote_, state_.placeholders > 0);
    placeholdersText_->setText(PlatformWords::text(
        Plural::of(state_.placeholders,
                   QStringLiteral("%1 file is only a placeholder on this Mac (stored in iCloud). It'll be "
                                  "downloaded first so the real photo gets backed up."),
                   QStringLiteral("%1 files are only placeholders on this Mac (stored in iCloud). They'll be "
                                  "downloaded first so the real photos get backed up."))
            .arg(state_.placeholders)));
}

void ArchiveView::syncCards(CardGrid* grid, QWidget* host, std::vector<DriveCard*>& cards,
                            const std::vector<VolumeInfo>& volumes, const std::optional<QString>& selected,
                            void (ArchiveView::*choose)(const QString& uuid)) {
    std::vector<DriveCard*> kept;
    for (size_t i = 0; i < volumes.size(); ++i) {
        const VolumeInfo& volume = volumes[i];
        const auto found = std::find_if(cards.begin(), cards.end(), [&](DriveCard* card) {
            return card && card->volume().uuid == volume.uuid;
        });
        DriveCard* card = nullptr;
        if (found != cards.end()) {
            card = *found;
            *found = nullptr;
            card->setVolume(volume);
        } else {
            card = new DriveCard(volume, host);
            card->setObjectName(host->objectName() + u'/' + volume.uuid);
            grid->addWidget(card);
            connect(card, &DriveCard::clicked, this,
                    [this, card, choose] { (this->*choose)(card->volume().uuid); });
        }
        grid->move(card, int(i));
        card->setSelected(selected && *selected == volume.uuid);
        card->show();
        kept.push_back(card);
    }
    // Drives no longer offered: the card goes once the event that may have come from it is over.
    for (DriveCard* gone : cards)
        if (gone) {
            grid->removeWidget(gone);
            gone->hide();
            gone->deleteLater();
        }
    cards = std::move(kept);
}

void ArchiveView::refreshDestination() {
    const std::vector<VolumeInfo> targets = volumes_.archiveTargets();
    setShown(noDrives_, targets.empty());
    setShown(destinationCards_, !targets.empty());
    const std::optional<QString> selected =
        archive_.customDestination() ? std::nullopt : archive_.destinationUUID();
    syncCards(destinationGrid_, destinationCards_, destinationCardList_, targets, selected,
              &ArchiveView::chooseDestination);

    const QString fat = state_.destVol ? ArchiveForm::fatWarning(*state_.destVol, state_.items) : QString();
    destinationFatText_->setText(fat);
    setShown(destinationFat_, !fat.isEmpty());

    const std::optional<QUrl>& custom = archive_.customDestination();
    setShown(customPath_, custom.has_value());
    customPath_->setText(custom ? Url::path(*custom) : QString());
    setShown(subfolderRow_, !custom);
    setTextIfDifferent(subfolder_, archive_.subfolder());
    const int layout = layoutPicker_->findData(ArchiveLayouts::rawValue(archive_.layout()));
    if (layoutPicker_->currentIndex() != layout) {
        const QSignalBlocker quiet(layoutPicker_);
        layoutPicker_->setCurrentIndex(layout);
    }
    setChecked(spanning_, archive_.allowSpanning());
    setShown(spanningNote_, archive_.allowSpanning());
}

void ArchiveView::refreshMirror() {
    setChecked(mirrorToggle_, archive_.mirrorEnabled());
    setShown(mirrorBody_, archive_.mirrorEnabled());
    if (!archive_.mirrorEnabled()) return;
    // The destination drive is no candidate while it is the destination; a chosen folder leaves
    // every drive free.
    std::vector<VolumeInfo> candidates;
    for (const VolumeInfo& target : volumes_.archiveTargets())
        if (archive_.customDestination() || !archive_.destinationUUID() ||
            target.uuid != *archive_.destinationUUID())
            candidates.push_back(target);
    setShown(noMirror_, candidates.empty());
    setShown(mirrorCards_, !candidates.empty());
    syncCards(mirrorGrid_, mirrorCards_, mirrorCardList_, candidates, archive_.mirrorUUID(),
              &ArchiveView::chooseMirror);

    const QString fat =
        state_.mirrorVol ? ArchiveForm::fatWarning(*state_.mirrorVol, state_.items) : QString();
    mirrorFatText_->setText(fat);
    setShown(mirrorFat_, !fat.isEmpty());
}

void ArchiveView::refreshStart() {
    const QString destination = ArchiveForm::destinationText(state_);
    destinationText_->setText(destination);
    setShown(destinationText_, !destination.isEmpty());
    archiveButton_->setText(ArchiveForm::archiveButtonText(state_));
    archiveButton_->setEnabled(state_.canStart);

    setShown(insideWarning_, state_.insideSource);
    textOf(insideWarning_)->setText(state_.insideSourceWarning);
    setShown(spaceWarning_, !state_.spaceWarning.isEmpty());
    spaceWarning_->setText(state_.spaceWarning);
    setShown(mirrorSpaceWarning_, !state_.mirrorSpaceWarning.isEmpty());
    mirrorSpaceWarning_->setText(state_.mirrorSpaceWarning);
}

// ---- actions ----

void ArchiveView::chooseSourceFolder() {
    const std::optional<QUrl> folder =
        Panels::chooseFolder(QStringLiteral("Choose the folder or card to archive"), QStringLiteral("Choose"),
                             Panels::NewFolders::refused, this);
    if (!folder) return;
    archive_.chooseFolder(*folder, false);
}

void ArchiveView::chooseOtherFolder() {
    const std::optional<QUrl> folder =
        Panels::chooseFolder(QStringLiteral("Choose where to archive"), QStringLiteral("Archive Here"),
                             Panels::NewFolders::allowed, this);
    if (!folder) return;
    archive_.setCustomDestination(*folder);
    archive_.setSubfolder(QString());
}

void ArchiveView::chooseDestination(const QString& uuid) {
    archive_.chooseDestinationDrive(uuid);
}

void ArchiveView::chooseMirror(const QString& uuid) {
    archive_.setMirrorUUID(uuid);
}

void ArchiveView::openFormatHelp() {
    if (showFormats_) return;
    showFormats_ = true;
    QPointer<ArchiveView> self(this);
    Presenter::of(this).present(new DriveFormatHelp, [self](int) {
        if (self) self->showFormats_ = false;
    });
}

void ArchiveView::archivePressed() {
    // The button may show a state older than the models by one turn of the loop.
    refresh();
    if (!state_.canStart) return;
    if (archive_.deleteAfterVerify()) {
        confirmRemoval();
        return;
    }
    start(state_.items);
}

void ArchiveView::confirmRemoval() {
    if (confirmDelete_) return;
    confirmDelete_ = true;
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Brindlow"),
                        QStringLiteral("Remove originals after each verified copy?"), QMessageBox::Cancel);
    box->setObjectName(QStringLiteral("removalConfirmation"));
    box->setInformativeText(ArchiveForm::confirmationMessage(session_.settings().requireTwoCopies));
    QPushButton* go =
        box->addButton(QStringLiteral("Archive, then Remove Originals"), QMessageBox::AcceptRole);
    go->setObjectName(QStringLiteral("archiveThenRemove"));
    box->setDefaultButton(qobject_cast<QPushButton*>(box->button(QMessageBox::Cancel)));
    QPointer<ArchiveView> self(this);
    QPointer<QPushButton> confirmed(go);
    Presenter::of(this).present(box, [self, box, confirmed](int) {
        if (!self) return;
        self->confirmDelete_ = false;
        if (confirmed && box->clickedButton() == confirmed) self->startIfPossible();
    });
}

bool ArchiveView::startIfPossible() {
    // Whatever changed while the question was up counts: the items, the drives, a library job.
    refresh();
    if (!state_.canStart) return false;
    start(state_.items);
    return true;
}

void ArchiveView::start(const std::vector<MediaItem>& items) {
    QPointer<LibraryModel> library(&library_);
    archive_.start(items, volumes_, session_.settings(), [library](const ArchiveProgress&) {
        if (library) library->refresh();
    });
    refresh();
}
