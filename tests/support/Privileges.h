// Running test code the way an ordinary user would meet permissions, even when tests run as root.
#pragma once

#include <functional>

// Runs `work` on a fresh thread whose effective capabilities lack the overrides root has over file
// permissions (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER), so a folder of mode 000 really
// cannot be listed. Capabilities belong to a thread on Linux, so the rest of the process keeps
// them. Waits for `work` and rethrows what it throws.
void runWithoutFileOverrides(const std::function<void()>& work);
