// Section 4 of the archive screen: the renaming pattern, its example, the project and the credits.
#include "ui/archive/ArchiveNamesSection.h"

#include "archive/NameTemplate.h"
#include "cull/CullSession.h"
#include "models/ArchiveModel.h"
#include "ui/archive/ArchiveSource.h"
#include "ui/common/Colors.h"
#include "ui/common/SheetParts.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The object name goes through fromLatin1, so callers must pass plain Latin-1 identifiers. The
// label belongs to `parent`, and with word wrap on it grows in height instead of forcing the
// section wider.
QLabel* note(const QString& text, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    SheetParts::style(label, TextStyle::caption, Colors::secondary());
    return label;
}

QLineEdit* field(const QString& placeholder, int width, QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    // A placeholder shows only while the field is empty and is never part of text(), so an
    // untouched field leaves the model's value empty.
    edit->setPlaceholderText(placeholder);
    edit->setFixedWidth(width);
    return edit;
}

// A row "label  field …" whose labels line up with the section's other rows.
QHBoxLayout* row(const QString& title, QWidget* edit, int labelWidth, QWidget* parent) {
    // The layout is created without a parent: the caller adds any further widgets or a stretch,
    // then passes it to addLayout, which takes ownership.
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* label = new QLabel(title, parent);
    // A minimum, not a fixed width: a title wider than labelWidth still shows in full but pushes
    // its own field out of line with the others.
    label->setMinimumWidth(labelWidth);
    label->setBuddy(edit);
    line->addWidget(label);
    line->addWidget(edit);
    return line;
}

// Keeps a field showing the model's text without moving the cursor of the one being typed in.
void showText(QLineEdit* edit, const QString& text) {
    // setText moves the cursor to the end and drops the undo history. While the user types, the
    // model announces the very text the field already holds, so the comparison turns that echo
    // into a no-op.
    if (edit->text() != text) edit->setText(text);
}

} // namespace

const QStringList& ArchiveNamesSection::tokens() {
    // Built on the first call and shared from then on, so the returned reference stays valid for
    // the life of the program.
    static const QStringList list = {"{date}",    "{time}", "{yyyy}",     "{mm}",    "{dd}",
                                     "{project}", "{seq}",  "{original}", "{camera}"};
    return list;
}

QString ArchiveNamesSection::example(const QString& pattern, const MediaItem& sample,
                                     const QString& project) {
    const QString name = sample.fileName();
    // Only the last dot counts, and not one at the very start: "a.tar.gz" gives "gz", while
    // ".hidden" (dot at 0) and "clip" (dot at -1) give an empty extension.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot > 0 ? name.mid(dot + 1) : QString();
    return QStringLiteral("Example: ") + NameTemplate::render(pattern, sample, project, 1) + u'.' + extension;
}

ArchiveNamesSection::ArchiveNamesSection(ArchiveModel& archive, CullSession& session, QWidget* parent)
    : QWidget(parent), archive_(archive), session_(session) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // One width, measured from the longest row title plus 4 pixels, serves the rows both inside
    // and outside renaming_. They line up because both columns have zero margins. A longer title
    // added later has to be the one measured here.
    const int labelWidth = fontMetrics().horizontalAdvance(QStringLiteral("Project / client")) + 4;

    rename_ = new QCheckBox(QStringLiteral("Rename files as they're archived"), this);
    rename_->setObjectName(QStringLiteral("rename"));
    column->addWidget(rename_);

    // The pattern, project, example and pairs note share this container so that refresh() can hide
    // or show them with one call.
    renaming_ = new QWidget(this);
    renaming_->setObjectName(QStringLiteral("renaming"));
    auto* renamingColumn = new QVBoxLayout(renaming_);
    renamingColumn->setContentsMargins(0, 0, 0, 0);
    renamingColumn->setSpacing(10);
    pattern_ = field(QStringLiteral("{date}_{project}_{seq}"), 260, renaming_, "pattern");
    QHBoxLayout* patternRow = row(QStringLiteral("Pattern"), pattern_, labelWidth, renaming_);
    insert_ = new QToolButton(renaming_);
    insert_->setObjectName(QStringLiteral("insert"));
    insert_->setText(QStringLiteral("Insert"));
    // With InstantPopup a press opens the menu straight away; the button has no action of its own.
    insert_->setPopupMode(QToolButton::InstantPopup);
    insert_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* menu = new QMenu(insert_);
    for (const QString& token : tokens()) {
        // Always at the end, wherever the cursor stands: the pattern reads left to right as the
        // user builds it from the menu.
        menu->addAction(token, this,
                        [this, token] { archive_.setRenameTemplate(archive_.renameTemplate() + token); });
    }
    // setMenu takes no ownership; the menu is freed with the button because it was created as its
    // child.
    insert_->setMenu(menu);
    patternRow->addWidget(insert_);
    patternRow->addStretch(1);
    renamingColumn->addLayout(patternRow);
    project_ = field(QStringLiteral("Penwick-Wedding"), 220, renaming_, "project");
    QHBoxLayout* projectRow = row(QStringLiteral("Project / client"), project_, labelWidth, renaming_);
    projectRow->addStretch(1);
    renamingColumn->addLayout(projectRow);
    example_ = new QLabel(renaming_);
    example_->setObjectName(QStringLiteral("example"));
    // The example contains text typed by the user and a file name. Without this, QLabel would
    // guess the format and could render something like "<b>" as markup instead of showing it.
    example_->setTextFormat(Qt::PlainText);
    example_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(TextStyles::font(TextStyle::callout).pointSizeF());
    example_->setFont(mono);
    // Works on a copy of the label's palette and replaces only the text colour, so the other roles
    // stay as inherited.
    QPalette secondary = example_->palette();
    secondary.setColor(QPalette::WindowText, Colors::secondary());
    example_->setPalette(secondary);
    renamingColumn->addWidget(example_);
    renamingColumn->addWidget(
        note(QStringLiteral("RAW+JPEG pairs, Live Photo videos and sidecars keep the same new name."),
             renaming_, "pairsNote"));
    column->addWidget(renaming_);

    copyright_ = field(QStringLiteral("© 2026 Your Name"), 260, this, "copyright");
    QHBoxLayout* copyrightRow = row(QStringLiteral("Copyright"), copyright_, labelWidth, this);
    copyrightRow->addStretch(1);
    column->addLayout(copyrightRow);
    keywords_ = field(QStringLiteral("wedding, Hot Springs, family"), 320, this, "keywords");
    QHBoxLayout* keywordsRow = row(QStringLiteral("Keywords"), keywords_, labelWidth, this);
    keywordsRow->addStretch(1);
    column->addLayout(keywordsRow);
    column->addWidget(
        note(QStringLiteral("Written into JPEG/HEIC/TIFF files and into .xmp sidecars for RAW and "
                            "video. The check against the original is done first, on the "
                            "untouched copy."),
             this, "creditsNote"));

    // The fields write on every edit, as typed: neither trimmed nor checked.
    connect(rename_, &QCheckBox::toggled, &archive_, &ArchiveModel::setRenameEnabled);
    // textEdited fires for the user's edits only, not for setText, so refresh() can fill the
    // fields without writing back to the model. With textChanged each refresh would feed the
    // setters again.
    connect(pattern_, &QLineEdit::textEdited, &archive_, &ArchiveModel::setRenameTemplate);
    connect(project_, &QLineEdit::textEdited, &archive_, &ArchiveModel::setProjectName);
    connect(copyright_, &QLineEdit::textEdited, &archive_, &ArchiveModel::setCopyright);
    connect(keywords_, &QLineEdit::textEdited, &archive_, &ArchiveModel::setKeywords);
    // The loop deduces a single type for `signal`, so every entry must have the same signature. A
    // signal with different parameters needs a connect of its own.
    for (auto signal :
         {&ArchiveModel::renameEnabledChanged, &ArchiveModel::renameTemplateChanged,
          &ArchiveModel::projectNameChanged, &ArchiveModel::copyrightChanged, &ArchiveModel::keywordsChanged})
        connect(&archive_, signal, this, &ArchiveNamesSection::refresh);
    // The sample has to be read before refresh(), which renders the example from it. The text
    // signals above call refresh() alone, so typing does not gather the source items again on each
    // keystroke.
    ArchiveSource::follow(archive_, session_, this, [this] {
        refreshSample();
        refresh();
    });
    // The connections report only later changes, so the first fill is done by hand, in the same
    // order.
    refreshSample();
    refresh();
}

// Keeps a copy of the first item, or nothing when there are no items to archive. Callers follow it
// with refresh(), since this does not touch the label.
void ArchiveNamesSection::refreshSample() {
    sample_ = ArchiveSource::summarize(archive_, session_).sample;
}

// Copies the model into the controls and writes nothing back, so it may run at any time and any
// number of times.
void ArchiveNamesSection::refresh() {
    {
        // setChecked emits toggled when the state differs, which would call setRenameEnabled from
        // inside a refresh. The braces end the block as soon as the box is set.
        const QSignalBlocker quiet(rename_);
        rename_->setChecked(archive_.renameEnabled());
    }
    // Hiding the group leaves the pattern and project in the model, so they are there again when
    // renaming is switched back on.
    renaming_->setVisible(archive_.renameEnabled());
    showText(pattern_, archive_.renameTemplate());
    showText(project_, archive_.projectName());
    showText(copyright_, archive_.copyright());
    showText(keywords_, archive_.keywords());
    // Without a sample there is nothing to render: the label is hidden and its old text left
    // alone, and the check below keeps the empty optional from being dereferenced.
    example_->setVisible(sample_.has_value());
    if (sample_) example_->setText(example(archive_.renameTemplate(), *sample_, archive_.projectName()));
}
