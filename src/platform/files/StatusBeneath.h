// The status of a file named by a path below a folder, in one lookup by the kernel that never
// leaves the folder: for paths that come from records (a catalog's copies on a drive), where the
// same question through a component-by-component walk costs a status read per component.
#pragma once

#include "platform/files/FileStatus.h"

#include <QString>

#include <optional>

class StatusBeneath {
public:
    enum class Answer {
        found,   // the path leads to a file below the folder: its status is given
        absent,  // the path leads to nothing below the folder (a part missing or no folder)
        unknown, // no answer without leaving the folder (an absolute link, a link or ".." above
                 // it, an unusual name) or none from this kernel: ask the full safe join instead
    };
    struct Result {
        Answer answer = Answer::unknown;
        std::optional<FileStatus> status; // when found
    };

    // Opens the folder `root` (links followed) for the questions that follow.
    explicit StatusBeneath(const QString& root);
    ~StatusBeneath();
    StatusBeneath(const StatusBeneath&) = delete;
    StatusBeneath& operator=(const StatusBeneath&) = delete;

    // `relative` ("/"-separated) below the folder, links followed as long as they stay below it.
    // Never throws.
    Result status(const QString& relative) const;

private:
    int fd_ = -1;
};
