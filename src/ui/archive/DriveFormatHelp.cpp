/*
 * Builds a fixed help dialog once, in its constructor: a title, a two-column grid of formats, a
 * closing text and one button. The rows come from the static table in formats(), and color() turns
 * each row's verdict into the colour of its name, so a new format needs only a new table entry.
 * Nothing is updated afterwards; the button just accepts the dialog.
 */
#include "ui/archive/DriveFormatHelp.h"

#include "ui/common/Colors.h"
#include "ui/common/PhotoLibraryDialogs.h"
#include "ui/common/SheetParts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* wrapped(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Plain text keeps Qt from guessing that a text is rich text and reading characters in it as
    // markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// The advice is this desktop's: which formats Linux writes, and its own disk tools.
const std::vector<DriveFormatHelp::Format>& DriveFormatHelp::formats() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and the constructor's loop can refer to the entries without copying them.
    static const std::vector<Format> table = {
        {QStringLiteral("exFAT"),
         QStringLiteral("Best if you also want to plug it into a Windows PC, a Mac or a TV. Handles big "
                        "videos. A good choice for most people."),
         Verdict::good},
        {QStringLiteral("ext4"),
         QStringLiteral("Best if the drive will only ever be used with Linux. Fast, reliable, handles any "
                        "file size — but Windows and Macs can't read it."),
         Verdict::good},
        {QStringLiteral("NTFS"),
         QStringLiteral("Windows format. Linux reads and writes it too, so it suits a drive shared with "
                        "Windows PCs."),
         Verdict::neutral},
        {QStringLiteral("FAT32"),
         QStringLiteral("Avoid for photos and video: no single file can be bigger than 4 GB, so long videos "
                        "won't copy."),
         Verdict::avoid},
        {QStringLiteral("APFS, Mac OS Extended"),
         QStringLiteral("Mac formats. Linux can't write to them, so it can't archive onto such a drive."),
         Verdict::avoid},
    };
    return table;
}

QColor DriveFormatHelp::color(Verdict verdict, const QPalette& palette) {
    switch (verdict) {
    case Verdict::good:
        return Colors::green();
    case Verdict::neutral:
        return Colors::secondary(palette);
    case Verdict::avoid:
        return Colors::orange();
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can still
    // warn when a new verdict is not handled.
    return Colors::secondary(palette);
}

DriveFormatHelp::DriveFormatHelp(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("driveFormatHelp"));
    setWindowTitle(QStringLiteral("Which format should my drive be?"));
    setFixedWidth(sheetWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->setSizeConstraint(QLayout::SetDefaultConstraint);

    auto* title = new QLabel(QStringLiteral("Which format should my drive be?"), this);
    title->setObjectName(QStringLiteral("title"));
    SheetParts::style(title, TextStyle::title2);
    // The weight is changed on the font the label has by now, so this comes after style(); the
    // other way round the text style could replace it.
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);

    auto* grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("formats"));
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(12);
    grid->setColumnMinimumWidth(0, nameColumnWidth);
    // Only the descriptions take up spare width: 520 less two margins of 24 is 472, and less the
    // name column of 130 and the gap of 8 it leaves them 334 to wrap in.
    grid->setColumnStretch(1, 1);
    // The row number also ends the object names, so the first format is name0 and description0.
    int row = 0;
    for (const Format& format : formats()) {
        QLabel* name = wrapped(format.name, this);
        name->setObjectName(QStringLiteral("name%1").arg(row));
        SheetParts::style(name, TextStyle::body, color(format.verdict, palette()));
        QFont semibold = name->font();
        semibold.setWeight(QFont::DemiBold);
        name->setFont(semibold);
        // A fixed width makes a name too long for the column wrap inside it instead of pushing the
        // descriptions to the right.
        name->setFixedWidth(nameColumnWidth);
        name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QLabel* description = wrapped(format.description, this);
        description->setObjectName(QStringLiteral("description%1").arg(row));
        description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(name, row, 0, Qt::AlignTop);
        grid->addWidget(description, row, 1, Qt::AlignTop);
        ++row;
    }
    column->addLayout(grid);

    auto* closing =
        wrapped(QStringLiteral("To change it: open your desktop's disk utility (such as GNOME Disks), select "
                               "the drive, choose Format…, and pick the format. Formatting wipes the drive — "
                               "copy anything you need off it first."),
                this);
    closing->setObjectName(QStringLiteral("closing"));
    SheetParts::style(closing, TextStyle::callout, Colors::secondary(palette()));
    column->addWidget(closing);

    auto* buttons = new QHBoxLayout;
    // The stretch takes the free width and so pushes the button to the end of the row.
    buttons->addStretch(1);
    QPushButton* gotIt = SheetButtons::make(this, QStringLiteral("Got It"), QStringLiteral("gotIt"),
                                            SheetButtons::Role::Default);
    connect(gotIt, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(gotIt);
    column->addLayout(buttons);
}
