// Lets a test play another program inside a file copy or move (FileOps' test seam), and clears the
// seam again however the test ends.
#pragma once

#include "platform/files/FileOps.h"

#include <utility>

class Interfering {
public:
    explicit Interfering(FileOps::Interference hooks) {
        FileOps::setInterferenceForTesting(std::move(hooks));
    }
    ~Interfering() { FileOps::setInterferenceForTesting({}); }
    Interfering(const Interfering&) = delete;
    Interfering& operator=(const Interfering&) = delete;
};
