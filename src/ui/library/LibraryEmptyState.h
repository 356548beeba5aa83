// What the library screen shows while the catalog holds nothing and no indexing runs: a word on
// what the library is for and a button to index a drive the user already has.
#pragma once

#include <QWidget>

class QPushButton;

// The screen answers `indexRequested` with its folder chooser and an indexing without checksums.
// Main thread.
class LibraryEmptyState : public QWidget {
    Q_OBJECT
public:
    explicit LibraryEmptyState(QWidget* parent = nullptr);

    QPushButton* indexButton() const { return index_; }

signals:
    void indexRequested();

private:
    QPushButton* index_;
};
