// The archive screen's form as built: the sections of source, destination and second copy, the
// start row and the progress page.
#include "ui/archive/ArchiveView.h"
#include "ui/archive/ArchiveViewParts.h"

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

using namespace ArchiveViewParts;

// Builds the widgets of both source modes once, side by side in the column; refreshSource later
// shows one container and hides the other. Texts that depend on the models stay empty here.
void ArchiveView::buildSourceSection(SectionBox* box) {
    QWidget* host = box;
    QVBoxLayout* content = box->content();

    // Two segments that read as one control.
    auto* segments = new QWidget(host);
    segments->setObjectName(QStringLiteral("sourcePicker"));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    // A button group is no widget and takes no part in the layout; the view owns it. Being
    // exclusive, it clears the old segment when refreshSource checks another one.
    sourcePicker_ = new QButtonGroup(this);
    sourcePicker_->setExclusive(true);
    // The order here is the order on screen, and the style sheet below relies on it: the session
    // segment has the rounded left corners, the folder segment the rounded right ones.
    const std::pair<ArchiveModel::SourceMode, QString> modes[] = {
        {ArchiveModel::SourceMode::session, QStringLiteral("Keepers from my cull")},
        {ArchiveModel::SourceMode::folder, QStringLiteral("A whole folder or card")}};
    for (const auto& [mode, label] : modes) {
        QPushButton* segment = plainButton(segments, label, "");
        // The name ends in the mode's raw value, and the selectors #source_session and
        // #source_folder below have to match it, or the segments lose their corners.
        segment->setObjectName(QStringLiteral("source_") + ArchiveModel::rawValue(mode));
        segment->setCheckable(true);
        // The id carries the mode: the idClicked handler below casts it back, and refreshSource
        // looks the button up by it.
        sourcePicker_->addButton(segment, int(mode));
        segmentRow->addWidget(segment);
    }
    segmentRow->addStretch(1);
    // One control of two segments: the chosen one filled with the accent.
    const QPalette pal = palette();
    // The folder segment drops its left border, so one line of 1px, not two, divides the pair. The
    // colours are read from the palette here, once, and written into the sheet as fixed values.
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

    // Hiding this container hides everything in it, yet each child keeps its own shown or hidden
    // flag: setShown asks for visibility relative to the parent, so refreshSource can set the
    // children while the container is hidden.
    sessionSource_ = new QWidget(host);
    sessionSource_->setObjectName(QStringLiteral("sessionSource"));
    auto* session = column(sessionSource_, 12);
    includeUnflagged_ =
        new QCheckBox(QStringLiteral("Include unreviewed shots (everything not rejected)"), sessionSource_);
    includeUnflagged_->setObjectName(QStringLiteral("includeUnflagged"));
    session->addWidget(includeUnflagged_);
    sessionSummary_ = wrapped(sessionSource_, "sessionSummary", TextStyle::body, Colors::secondary());
    session->addWidget(sessionSummary_);
    // The text is fixed, so drawing only decides whether the row shows, and no pointer to its
    // label is kept.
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
    // Eliding in the middle keeps both ends of a long path readable: where it starts and the
    // folder it names.
    folderPath_ = new ElidedLabel(QString(), folderSource_, Qt::ElideMiddle);
    folderPath_->setObjectName(QStringLiteral("folderPath"));
    // The path takes the width that the fixed-size button leaves over.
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
    // Made without text; refreshSource fills it through the label taken on the next line.
    leftOutNote_ = note(folderSource_, "leftOutNote", QStringLiteral("exclamationmark.triangle.fill"),
                        TextStyle::callout, Colors::orange());
    // note() names the row "leftOutNoteRow" and its label "leftOutNote"; textOf cuts the last
    // three characters from the row's name to find the label, so renaming the row would break the
    // lookup.
    leftOutText_ = textOf(leftOutNote_);
    // Lets the user select and copy the names of the files.
    leftOutText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folder->addWidget(leftOutNote_);
    content->addWidget(folderSource_);

    // Placed in the section itself, outside both source containers, because placeholders are
    // counted for either source and the note must survive a change of mode.
    placeholdersNote_ =
        note(host, "placeholdersNote", QStringLiteral("icloud"), TextStyle::callout, Colors::orange());
    placeholdersText_ = textOf(placeholdersNote_);
    content->addWidget(placeholdersNote_);

    // idClicked answers clicks only, so the check mark set by refreshSource doesn't come back here
    // as a choice.
    connect(sourcePicker_, &QButtonGroup::idClicked, this,
            [this](int id) { archive_.setSourceMode(ArchiveModel::SourceMode(id)); });
    // toggled also fires when code changes the box; drawing goes through the setChecked helper,
    // which blocks the box's signals, so a value coming from the model isn't written back to it.
    connect(includeUnflagged_, &QCheckBox::toggled, &archive_, &ArchiveModel::setIncludeUnflagged);
    connect(chooseFolder_, &QPushButton::clicked, this, &ArchiveView::chooseSourceFolder);
}

// Builds the drive cards' empty grid, the format warning, the row for another folder, the
// subfolder, the layout picker and the spanning option. The drive cards themselves are made and
// removed by syncCards as volumes come and go.
void ArchiveView::buildDestinationSection(SectionBox* box) {
    QWidget* host = box;
    QVBoxLayout* content = box->content();

    noDrives_ = wrapped(host, "noDrives", TextStyle::body, Colors::secondary());
    noDrives_->setText(QStringLiteral("Plug in an external SSD or drive — it will show up here."));
    content->addWidget(noDrives_);
    // The grid's host is also the parent of the cards, and its object name is the first part of
    // theirs, as in "destinationCards/" followed by the uuid.
    destinationCards_ = new QWidget(host);
    destinationCards_->setObjectName(QStringLiteral("destinationCards"));
    destinationGrid_ = new CardGrid(destinationCards_);
    content->addWidget(destinationCards_);

    destinationFat_ = note(host, "destinationFat", QStringLiteral("exclamationmark.triangle.fill"),
                           TextStyle::callout, Colors::orange());
    // Has to be taken while destinationFat_ is still the row made by note(). The wrapper it points
    // to later is named "destinationFatWarning", which textOf would cut to "destinationFatWarn",
    // the name of no label.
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
        // From here on the member means the wrapper, so showing or hiding it in refreshDestination
        // takes the warning text and the help link together.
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
    // While the path shows, its stretch of 100 against 1 gives it nearly all the spare width. A
    // hidden path drops out of the layout, and the stretch after it then keeps the help link at
    // the right edge.
    folderRow->addWidget(customPath_, 100);
    // The flexible space: the path takes it while shown.
    folderRow->addStretch(1);
    // This link is there whatever the drives are; the one inside the warning above shows only
    // along with that warning.
    QPushButton* formats =
        linkButton(host, QStringLiteral("Which format should my drive be?"), "formatsHelp");
    folderRow->addWidget(formats);
    content->addLayout(folderRow);

    // A widget rather than a bare layout, so that the label and field can be hidden together when
    // a chosen folder replaces the drive.
    subfolderRow_ = new QWidget(host);
    subfolderRow_->setObjectName(QStringLiteral("subfolderRow"));
    auto* subfolderLayout = new QHBoxLayout(subfolderRow_);
    subfolderLayout->setContentsMargins(0, 0, 0, 0);
    subfolderLayout->setSpacing(8);
    auto* subfolderLabel = new QLabel(QStringLiteral("Folder on the drive"), subfolderRow_);
    subfolderLayout->addWidget(subfolderLabel);
    subfolder_ = new QLineEdit(subfolderRow_);
    subfolder_->setObjectName(QStringLiteral("subfolder"));
    // A hint shown in an empty field only: it is not the field's text and doesn't reach the model
    // through textEdited.
    subfolder_->setPlaceholderText(QStringLiteral("Brindlow Archive"));
    subfolder_->setFixedWidth(260);
    // Ties the label to the field, so that assistive tools can announce the field by it.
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
    // Each entry carries the layout's raw value as its data. Both directions use it:
    // refreshDestination finds the entry by it, and the activated handler turns it back into a
    // layout, so neither depends on the index or the label.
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
    // textEdited reports typing but not setText, so refreshDestination can write the model's value
    // into the field without sending it back. With textChanged, that write would return to the
    // model.
    connect(subfolder_, &QLineEdit::textEdited, &archive_, &ArchiveModel::setSubfolder);
    // activated comes from the user's choice only, not from setCurrentIndex. A raw value that
    // gives no layout is ignored and the model keeps its own.
    connect(layoutPicker_, &QComboBox::activated, this, [this](int index) {
        if (auto layout = ArchiveLayouts::fromRawValue(layoutPicker_->itemData(index).toString()))
            archive_.setLayout(*layout);
    });
    connect(spanning_, &QCheckBox::toggled, &archive_, &ArchiveModel::setAllowSpanning);
}

// Builds the switch and, under it, one body holding everything that matters only with a second
// copy.
void ArchiveView::buildMirrorSection(SectionBox* box) {
    QWidget* host = box;
    QVBoxLayout* content = box->content();

    mirrorToggle_ =
        new QCheckBox(QStringLiteral("Also copy everything to a second drive at the same time"), host);
    mirrorToggle_->setObjectName(QStringLiteral("mirror"));
    // Added to the section and not to the body: refreshMirror hides the body when the second copy
    // is off, and the switch must stay there to turn it on again.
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

    // The wrapper is made before the note, so the note gets its final parent at once and
    // mirrorFat_ can point to the wrapper from the start. As with the destination, the text and
    // the help link show and hide as one.
    auto* warning = new QWidget(mirrorBody_);
    warning->setObjectName(QStringLiteral("mirrorFatWarning"));
    auto* stack = column(warning, 4);
    QWidget* fatNote = note(warning, "mirrorFat", QStringLiteral("exclamationmark.triangle.fill"),
                            TextStyle::callout, Colors::orange());
    // Taken from the note's own row, named "mirrorFatRow", since textOf can't find the label from
    // the wrapper's name.
    mirrorFatText_ = textOf(fatNote);
    stack->addWidget(fatNote);
    QPushButton* link =
        linkButton(warning, QStringLiteral("Which format should my drive be?"), "mirrorFatHelp");
    connect(link, &QPushButton::clicked, this, &ArchiveView::openFormatHelp);
    stack->addWidget(link);
    body->addWidget(warning);
    mirrorFat_ = warning;

    // No member keeps this label: its text is fixed and it comes and goes with the body.
    QLabel* both = wrapped(mirrorBody_, "mirrorNote", TextStyle::caption, Colors::secondary());
    both->setText(QStringLiteral("Both copies are read back and checked before a file counts as done."));
    body->addWidget(both);
    content->addWidget(mirrorBody_);

    // Like the other boxes, this relies on the setChecked helper's blocked signals: drawing the
    // model's value doesn't set the model again.
    connect(mirrorToggle_, &QCheckBox::toggled, &archive_, &ArchiveModel::setMirrorEnabled);
}

QWidget* ArchiveView::buildStartRow() {
    // form_ has to exist by now, since it becomes the row's parent; the row is returned for the
    // caller to place.
    auto* row = new QWidget(form_);
    row->setObjectName(QStringLiteral("startRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The text stays empty until refreshStart fills it; while it is empty the label is hidden.
    destinationText_ = new ElidedLabel(QString(), row, Qt::ElideMiddle);
    destinationText_->setObjectName(QStringLiteral("destinationText"));
    SheetParts::style(destinationText_, TextStyle::callout, Colors::secondary());
    destinationText_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(destinationText_, 1);

    archiveButton_ = new QPushButton(row);
    archiveButton_->setObjectName(QStringLiteral("archive"));
    // Keeps the button from becoming a dialog's automatic default, so that Enter pressed in a
    // field wouldn't start an archive.
    archiveButton_->setAutoDefault(false);
    const QPalette pal = palette();
    // The icon gets the colour of the button's text, so both stand out alike on the accent.
    archiveButton_->setIcon(
        Symbols::icon(QStringLiteral("externaldrive.badge.checkmark"), pal.color(QPalette::HighlightedText)));
    archiveButton_->setIconSize(QSize(18, 18));
    QFont font = TextStyles::font(TextStyle::body);
    font.setWeight(QFont::DemiBold);
    archiveButton_->setFont(font);
    // The one prominent action of the screen: filled with the accent, large.
    const QColor accent = Colors::accent(pal);
    // The disabled colours are written with HexArgb because plain name() drops the alpha: an
    // opacity of 0.35 becomes an alpha of about 89 of 255. For the pressed state, darker(120)
    // divides the brightness by 1.2, so 240 becomes 200.
    archiveButton_->setStyleSheet(
        QStringLiteral("QPushButton#archive { background: %1; color: %2; border: none; border-radius: 7px;"
                       " padding: 9px 18px; }"
                       "QPushButton#archive:pressed { background: %3; }"
                       "QPushButton#archive:disabled { background: %4; color: %5; }")
            .arg(accent.name(), pal.color(QPalette::HighlightedText).name(), accent.darker(120).name(),
                 Colors::withOpacity(accent, 0.35).name(QColor::HexArgb),
                 Colors::withOpacity(pal.color(QPalette::HighlightedText), 0.8).name(QColor::HexArgb)));
    layout->addWidget(archiveButton_);
    // An enabled button reflects the last drawing only; the decision to start is made anew after
    // the press.
    connect(archiveButton_, &QPushButton::clicked, this, &ArchiveView::archivePressed);
    return row;
}

// Builds the page that draw() puts in place of the form while the model has progress. It is
// returned for the caller to put in the stack.
QWidget* ArchiveView::buildProgressPage() {
    // A Page and not a plain QWidget: while hidden it asks for no room, so it doesn't stretch the
    // form's column.
    auto* page = new Page(pages_);
    page->setObjectName(QStringLiteral("progressPage"));
    auto* layout = column(page, 20);
    // The panel follows the model's progress by itself, the photo-library guide's runs included.
    progressPanel_ = new ProgressPanel(archive_, volumes_, page);
    progressPanel_->setObjectName(QStringLiteral("progress"));
    layout->addWidget(progressPanel_);
    // Signal connected to signal: the panel's request leaves the screen as goToLibrary, and the
    // view itself does nothing more with it.
    connect(progressPanel_, &ProgressPanel::openLibrary, this, &ArchiveView::goToLibrary);
    return page;
}
