// The apply sheet: gathers where rejects go and starts the session's apply or copy.
#include "ui/cull/ApplySheet.h"

#include "cull/CullSession.h"
#include "media/ByteFormat.h"
#include "ui/common/Colors.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Formats.h"
#include "ui/common/Panels.h"
#include "ui/common/PhotoLibraryDialogs.h"
#include "ui/common/PlatformWords.h"
#include "ui/common/SheetParts.h"
#include "ui/common/TextStyles.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The folder name chooseRejectFolder() adds to the picked folder, so file rejects get a subfolder
// of their own. The second radio button's text spells the same name, so the two must change
// together.
const QString rejectedFolderName = QStringLiteral("_Brindlow Rejected");

// The height of a word-wrapped label depends on its width, so its row grows with the text. The
// caller still has to add the label to a layout.
QLabel* wrapped(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

// A wrapped label that toggles its check box when clicked.
class ToggleLabel : public QLabel {
public:
    // The box is borrowed. Label and box are both children of the sidecar row and are destroyed
    // with it.
    ToggleLabel(const QString& text, QCheckBox* box, QWidget* parent) : QLabel(text, parent), box_(box) {
        setWordWrap(true);
    }

protected:
    // Acts on release, and only inside the label, so a press that is dragged off before letting go
    // changes nothing, as with a real button. The toggle() emits the box's own signal and so
    // reaches refresh().
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) box_->toggle();
    }

private:
    QCheckBox* box_;
};

} // namespace

// Builds the rows from top to bottom, then connects the signals, then calls refresh() once.
// refresh() touches nearly every widget member, so nothing may trigger it before they all exist.
ApplySheet::ApplySheet(CullSession& session, QWidget* parent) : QDialog(parent), session_(session) {
    setWindowTitle(QStringLiteral("Apply your cull"));
    setFixedWidth(580);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* title = new QLabel(QStringLiteral("Apply your cull"), this);
    QFont titleFont = TextStyles::font(TextStyle::title2);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);

    summary_ = wrapped(this, QStringLiteral("summary"));
    SheetParts::style(summary_, TextStyle::body, Colors::secondary());
    column->addWidget(summary_);

    // Symbol and text sit in one container, so refresh() shows or hides them with a single call
    // and a hidden notice leaves no gap in the column. The destination, folder and sidecar rows
    // work the same way.
    photosNotice_ = new QWidget(this);
    auto* notice = new QHBoxLayout(photosNotice_);
    notice->setContentsMargins(0, 0, 0, 0);
    notice->setSpacing(8);
    notice->addWidget(SheetParts::symbolLabel(QStringLiteral("photo.on.rectangle.angled"), 16,
                                              Colors::accent(), photosNotice_),
                      0, Qt::AlignTop);
    photosNoticeText_ = wrapped(photosNotice_, QStringLiteral("photosNotice"));
    SheetParts::style(photosNoticeText_, TextStyle::callout);
    notice->addWidget(photosNoticeText_, 1);
    column->addWidget(photosNotice_);

    destination_ = new QWidget(this);
    auto* choice = new QHBoxLayout(destination_);
    choice->setContentsMargins(0, 0, 0, 0);
    choice->setSpacing(12);
    choice->addWidget(new QLabel(QStringLiteral("Files go to"), destination_), 0, Qt::AlignTop);
    auto* options = new QVBoxLayout;
    options->setSpacing(6);
    trash_ = new QRadioButton(
        PlatformWords::text(QStringLiteral("The Trash (you can put them back from Finder)")), destination_);
    trash_->setObjectName(QStringLiteral("toTrash"));
    // Checked before its toggled signal is connected below; otherwise refresh() would run here
    // while later members are still null.
    trash_->setChecked(true);
    chosenFolder_ = new QRadioButton(QStringLiteral("A “_Brindlow Rejected” folder I choose"), destination_);
    chosenFolder_->setObjectName(QStringLiteral("toFolder"));
    // The group keeps exactly one of the two buttons checked, so trash_ alone tells which
    // destination is chosen.
    auto* group = new QButtonGroup(destination_);
    group->addButton(trash_);
    group->addButton(chosenFolder_);
    options->addWidget(trash_);
    options->addWidget(chosenFolder_);
    choice->addLayout(options, 1);
    column->addWidget(destination_);

    folderRow_ = new QWidget(this);
    auto* folderLine = new QHBoxLayout(folderRow_);
    folderLine->setContentsMargins(0, 0, 0, 0);
    // Eliding in the middle keeps both ends of a long path readable, including the reject folder's
    // own name at the end.
    folderText_ = new ElidedLabel(QString(), folderRow_, Qt::ElideMiddle);
    folderText_->setObjectName(QStringLiteral("folderPath"));
    folderLine->addWidget(folderText_, 1);
    QPushButton* choose = SheetButtons::make(folderRow_, QStringLiteral("Choose…"), QStringLiteral("choose"));
    folderLine->addWidget(choose);
    column->addWidget(folderRow_);

    // A check box cannot wrap its text, and this one is wider than the sheet: its text is a
    // wrapped label beside it that toggles it too.
    sidecarRow_ = new QWidget(this);
    auto* sidecar = new QHBoxLayout(sidecarRow_);
    sidecar->setContentsMargins(0, 0, 0, 0);
    sidecar->setSpacing(6);
    const QString sidecarText =
        QStringLiteral("Also write star ratings and keep/reject labels to .xmp sidecars (Lightroom, Bridge, "
                       "Capture One)");
    writeXMP_ = new QCheckBox(sidecarRow_);
    writeXMP_->setObjectName(QStringLiteral("writeXMP"));
    // The box itself has no text, so without this name a screen reader would have nothing to
    // announce for it.
    writeXMP_->setAccessibleName(sidecarText);
    sidecar->addWidget(writeXMP_, 0, Qt::AlignTop);
    auto* sidecarLabel = new ToggleLabel(sidecarText, writeXMP_, sidecarRow_);
    sidecar->addWidget(sidecarLabel, 1);
    column->addWidget(sidecarRow_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto* buttons = new QHBoxLayout;
    copy_ =
        SheetButtons::make(this, QStringLiteral("Copy Keepers to Folder…"), QStringLiteral("copyKeepers"));
    buttons->addWidget(copy_);
    buttons->addStretch(1);
    QPushButton* cancel = SheetButtons::make(this, QStringLiteral("Cancel"), QStringLiteral("cancel"));
    buttons->addWidget(cancel);
    remove_ = SheetButtons::make(this, QString(), QStringLiteral("remove"), SheetButtons::Role::Default);
    buttons->addWidget(remove_);
    column->addLayout(buttons);

    // Choosing either radio button also flips trash_, so this one connection covers both;
    // connecting the other as well would refresh twice for each click.
    connect(trash_, &QRadioButton::toggled, this, &ApplySheet::refresh);
    connect(writeXMP_, &QCheckBox::toggled, this, &ApplySheet::refresh);
    connect(choose, &QPushButton::clicked, this, &ApplySheet::chooseRejectFolder);
    connect(copy_, &QPushButton::clicked, this, &ApplySheet::copyKeepers);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(remove_, &QPushButton::clicked, this, &ApplySheet::removeRejects);
    // The session can change while the sheet is open, so the numbers and button states follow it.
    // A braced list needs one element type, so a signal with other parameters would need a connect
    // of its own.
    for (auto changed :
         {&CullSession::countsChanged, &CullSession::rejectBytesChanged, &CullSession::itemsChanged})
        connect(&session_, changed, this, &ApplySheet::refresh);
    // Fills in the texts left empty above, hides the rows that don't apply and sets the buttons'
    // first state.
    refresh();
}

// The sheet deletes itself once closed, so a caller must not hold the returned pointer beyond
// that.
ApplySheet* ApplySheet::present(CullSession& session, QWidget* parent) {
    auto* sheet = new ApplySheet(session, parent);
    SheetButtons::open(sheet);
    return sheet;
}

// Rejected files and rejected Photos items together; subtracting photoRejects() leaves the files.
qint64 ApplySheet::total() const {
    return session_.count(CullFilter::rejects);
}

// Walks all the session's items on each call, so its cost grows with the size of the cull. Only
// rejects that carry a Photos identifier count.
qint64 ApplySheet::photoRejects() const {
    qint64 photos = 0;
    for (const MediaItem& item : session_.items())
        if (item.flag == CullFlag::reject && item.photosID) ++photos;
    return photos;
}

// Recomputes everything from the session and the controls, so it can run at any time and in any
// order with other changes. With 12 rejects of which 3 are in Photos, files is 9: the notice
// speaks of 3, the file rows show, and the button reads "Remove 12 Rejects".
void ApplySheet::refresh() {
    const qint64 rejects = total();
    const qint64 photos = photoRejects();
    const qint64 files = rejects - photos;
    const bool toTrash = trash_->isChecked();

    summary_->setText(
        QStringLiteral("%1 rejects (%2). RAW+JPEG pairs, Live Photo videos and sidecar files move "
                       "together.")
            .arg(Formats::grouped(rejects), ByteFormat::string(session_.rejectBytes())));
    photosNotice_->setVisible(photos >= 1);
    // The library's own deletion dialog asks here, so the confirmation is Brindlow's.
    photosNoticeText_->setText(
        PlatformWords::text(
            QStringLiteral(
                "%1 are in your Photos library. They go to Photos' Recently Deleted album, where you can "
                "recover them for 30 days. Brindlow will ask you to confirm. If you use iCloud Photos, "
                "they're removed from your other devices too."))
            .arg(photos));
    // The destination concerns files only; when every reject is in Photos there is nothing to
    // choose.
    destination_->setVisible(files >= 1);
    // Going back to the Trash only hides this row. folder_ is kept, so the path is there again if
    // the user returns to the folder option.
    folderRow_->setVisible(files >= 1 && !toTrash);
    sidecarRow_->setVisible(files >= 1);
    folderText_->setText(folder_.value_or(QStringLiteral("No folder chosen")));
    SheetParts::style(folderText_, TextStyle::body,
                      folder_ ? palette().color(QPalette::WindowText) : Colors::secondary());

    copy_->setEnabled(session_.count(CullFilter::picks) != 0);
    remove_->setText(QStringLiteral("Remove %1 Rejects").arg(rejects));
    const bool nothingToDo = rejects == 0 && !writeXMP_->isChecked();
    // File rejects bound for a folder need one before the button works. Photos rejects alone never
    // wait for a folder, since files is then 0.
    const bool folderMissing = files >= 1 && !toTrash && !folder_;
    remove_->setEnabled(!nothingToDo && !folderMissing);
    // Rows may just have appeared or vanished, so the height is fitted again; the width stays
    // fixed.
    adjustSize();
}

void ApplySheet::chooseRejectFolder() {
    const std::optional<QUrl> chosen =
        Panels::chooseFolder(QStringLiteral("Where should rejects go?"), QStringLiteral("Choose"),
                             Panels::NewFolders::allowed, this);
    // Cancelling the panel keeps any folder chosen earlier.
    if (!chosen) return;
    // Only the path is put together here; nothing is created on disk. Picking /Volumes/Work gives
    // /Volumes/Work/_Brindlow Rejected.
    folder_ = QDir(chosen->toLocalFile()).filePath(rejectedFolderName);
    refresh();
}

void ApplySheet::copyKeepers() {
    const std::optional<QUrl> chosen = Panels::chooseFolder(
        QStringLiteral("Copy keepers to…"), QStringLiteral("Choose"), Panels::NewFolders::allowed, this);
    // Cancelling the panel returns to the open sheet with its choices intact.
    if (!chosen) return;
    session_.copyPicks(*chosen);
    accept();
}

void ApplySheet::removeRejects() {
    // Holds a call that doesn't come from a click to the same conditions as the button.
    if (!remove_->isEnabled()) return;
    const qint64 files = total() - photoRejects();
    // The folder is used only when there are file rejects, the Trash is not chosen and a folder is
    // set; the last test also guards the dereference below. Both branches are converted by name
    // because the conditional needs a common type.
    const CullActions::RejectDestination destination =
        files == 0 || trash_->isChecked() || !folder_
            ? CullActions::RejectDestination(CullActions::ToTrash{})
            : CullActions::RejectDestination(CullActions::ToFolder{QUrl::fromLocalFile(*folder_)});
    // The box keeps its tick while its row is hidden, so the file count is tested again here.
    const auto sidecars = files >= 1 && writeXMP_->isChecked() ? CullSession::WriteSidecars::Yes
                                                               : CullSession::WriteSidecars::No;
    session_.applyRejects(destination, sidecars);
    accept();
}
