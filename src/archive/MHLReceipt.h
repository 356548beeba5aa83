// The MHL receipt gathered for one drive during a run.
#pragma once

#include <QDateTime>
#include <QString>

#include <map>

// A plain value. Only files whose read-back matched get an entry.
struct MHLReceipt {
    // One finished hash element (its XML text) per file, keyed by the file's path relative to the
    // archive root; a second entry for a path replaces the first.
    std::map<QString, QString> entries;
    QDateTime started = QDateTime::currentDateTimeUtc();

    friend bool operator==(const MHLReceipt&, const MHLReceipt&) = default;
};
