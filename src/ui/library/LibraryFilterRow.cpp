/*
 * Keeps a row of filter pickers and the model's filters in step, in both directions. A choice by
 * the user goes to the model's setter; a change in the model comes back through its signal to a
 * show method, which selects the matching entry with the box's signals blocked, so the round trip
 * ends there. The entries carry the filter's value as item data, and the “all” entries of type,
 * drive and year carry none, which stands for no filter. Drives and years are refilled when their
 * lists change, while types and copies are filled once.
 */
#include "ui/library/LibraryFilterRow.h"

#include "media/VolumeMonitor.h"
#include "models/LibraryModel.h"
#include "ui/common/Colors.h"
#include "ui/common/Formats.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

namespace {

// The width is fixed and the size policy doesn't follow the entries, so a long drive name can't
// stretch the row. The name also serves as the accessible name, as the boxes have no label beside
// them.
QComboBox* picker(const QString& name, int width, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setAccessibleName(name);
    box->setFixedWidth(width);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return box;
}

// Selects the entry whose data equals `value` (the first, "all", for a null one or one not listed)
// without telling the model: the model is where the value came from.
void choose(QComboBox* box, const QVariant& value) {
    const QSignalBlocker quiet(box);
    // findData gives −1 for a value that isn't listed, and the max below turns that into entry 0.
    const int found = value.isNull() ? 0 : box->findData(value);
    box->setCurrentIndex(std::max(0, found));
}

QString copiesLabel(CatalogQuery::Copies copies) {
    switch (copies) {
    case CatalogQuery::Copies::any:
        return QStringLiteral("Any number of copies");
    case CatalogQuery::Copies::single:
        return QStringLiteral("Only 1 copy (at risk)");
    case CatalogQuery::Copies::multiple:
        return QStringLiteral("On 2+ drives");
    }
    // Reached just for a value outside the enumeration. With no default case, the compiler can
    // warn when a new one lacks a label.
    return {};
}

} // namespace

LibraryFilterRow::LibraryFilterRow(LibraryModel& library, VolumeMonitor& volumes, QWidget* parent)
    : QWidget(parent), library_(library), volumes_(volumes) {
    type_ = picker(QStringLiteral("Type"), 140, this);
    drive_ = picker(QStringLiteral("Drive"), 210, this);
    year_ = picker(QStringLiteral("Year"), 120, this);
    copies_ = picker(QStringLiteral("Copies"), 190, this);

    // Added without data, so currentData is null for it and the handler below clears the filter.
    type_->addItem(QStringLiteral("All types"));
    for (MediaKind kind : MediaKinds::allCases)
        type_->addItem(MediaKinds::label(kind) + u's', MediaKinds::stored(kind));
    // “Any” is an ordinary entry with stored data here, unlike in the other three boxes.
    for (CatalogQuery::Copies copies : CatalogQuery::allCopies)
        copies_->addItem(copiesLabel(copies), CatalogQuery::stored(copies));

    clearPerson_ =
        new QPushButton(Symbols::icon(QStringLiteral("xmark.circle"), Colors::secondary(palette())),
                        QStringLiteral("Clear person"), this);
    clearPerson_->setObjectName(QStringLiteral("clearPerson"));

    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("count"));
    count_->setFont(TextStyles::monospacedDigits(font()));
    QPalette quiet = count_->palette();
    quiet.setColor(QPalette::WindowText, Colors::secondary(palette()));
    count_->setPalette(quiet);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(12);
    row->addWidget(type_);
    row->addWidget(drive_);
    row->addWidget(year_);
    row->addWidget(copies_);
    row->addWidget(clearPerson_);
    row->addStretch(1);
    row->addWidget(count_);

    // Connected after the fixed entries were added: the first entry added to an empty box makes it
    // current, and that change must not reach the model as a choice.
    connect(type_, &QComboBox::currentIndexChanged, this, [this] {
        const QVariant value = type_->currentData();
        library_.setKind(value.isNull() ? std::nullopt : MediaKinds::fromStored(value.toString()));
    });
    connect(drive_, &QComboBox::currentIndexChanged, this, [this] {
        const QVariant value = drive_->currentData();
        library_.setVolumeUUID(value.isNull() ? std::nullopt : std::optional<QString>(value.toString()));
    });
    connect(year_, &QComboBox::currentIndexChanged, this, [this] {
        const QVariant value = year_->currentData();
        library_.setYear(value.isNull() ? std::nullopt : std::optional<int>(value.toInt()));
    });
    connect(copies_, &QComboBox::currentIndexChanged, this, [this] {
        // Stored text that matches no case falls back to any number of copies.
        library_.setCopies(CatalogQuery::copiesFromStored(copies_->currentData().toString())
                               .value_or(CatalogQuery::Copies::any));
    });
    connect(clearPerson_, &QPushButton::clicked, this, [this] { library_.setPerson(std::nullopt); });

    connect(&library_, &LibraryModel::kindChanged, this, &LibraryFilterRow::showKind);
    connect(&library_, &LibraryModel::volumeUUIDChanged, this, &LibraryFilterRow::showDrives);
    connect(&library_, &LibraryModel::volumesChanged, this, &LibraryFilterRow::showDrives);
    connect(&volumes_, &VolumeMonitor::volumesChanged, this, &LibraryFilterRow::showDrives);
    connect(&library_, &LibraryModel::yearChanged, this, &LibraryFilterRow::showYears);
    connect(&library_, &LibraryModel::yearsChanged, this, &LibraryFilterRow::showYears);
    connect(&library_, &LibraryModel::copiesChanged, this, &LibraryFilterRow::showCopies);
    connect(&library_, &LibraryModel::personChanged, this, &LibraryFilterRow::showPerson);
    connect(&library_, &LibraryModel::resultsChanged, this, &LibraryFilterRow::showCount);

    // The signals above report changes from now on, so the model's present state has to be read
    // once here.
    showKind();
    showDrives();
    showYears();
    showCopies();
    showPerson();
    showCount();
}

void LibraryFilterRow::showKind() {
    const auto& kind = library_.kind();
    choose(type_, kind ? QVariant(MediaKinds::stored(*kind)) : QVariant());
}

// Runs for a new filter, a new drive list or a mount change, since “ (offline)” is part of an
// entry's text. The entries are made anew and the choice is then taken from the model, not from
// the box, which lost it on clearing.
void LibraryFilterRow::showDrives() {
    {
        // Clearing and refilling moves the current index; unblocked, that would set the model's
        // drive filter to none.
        const QSignalBlocker quiet(drive_);
        drive_->clear();
        drive_->addItem(QStringLiteral("All drives"));
        for (const CatalogVolume& drive : library_.volumes()) {
            const bool plugged = volumes_.mounted(drive.uuid).has_value();
            drive_->addItem(plugged ? drive.name : drive.name + QStringLiteral(" (offline)"), drive.uuid);
        }
    }
    const auto& chosen = library_.volumeUUID();
    choose(drive_, chosen ? QVariant(*chosen) : QVariant());
}

void LibraryFilterRow::showYears() {
    {
        // Blocked for the same reason as the drives: a refill would otherwise reset the year
        // filter.
        const QSignalBlocker quiet(year_);
        year_->clear();
        year_->addItem(QStringLiteral("Any year"));
        for (int year : library_.years())
            year_->addItem(QString::number(year), year);
    }
    const auto& chosen = library_.year();
    choose(year_, chosen ? QVariant(*chosen) : QVariant());
}

void LibraryFilterRow::showCopies() {
    choose(copies_, CatalogQuery::stored(library_.copies()));
}

void LibraryFilterRow::showPerson() {
    // The row has no picker for a person, just this button to drop the filter, so it shows while
    // one is set.
    clearPerson_->setVisible(library_.person().has_value());
}

void LibraryFilterRow::showCount() {
    // Counts the results the model holds now, grouped for reading, and shows “0 shown” when there
    // are none.
    count_->setText(Formats::grouped(qint64(library_.results().size())) + QStringLiteral(" shown"));
}
