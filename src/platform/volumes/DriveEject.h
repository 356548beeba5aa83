// Unmounts a volume and powers off its drive, through udisks so that no root rights are needed.
#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace DriveEject {

inline const QString domain = QStringLiteral("Eject");

// Why an eject failed: the code of the BrindlowError that eject() throws. What the user can do
// about it differs with each.
enum class Failure {
    busy = 1,           // udisks refused because something on the drive is open
    serviceUnreachable, // the disk service (udisks2) could not be reached, or did not answer in time
    refused,            // udisks refused for another reason, which its text gives
    notEjectable,       // nothing, or nothing on a block device, is mounted there
    noTool,             // udisksctl cannot be found or started
};

// Runs `udisksctl unmount -b <device>` and then `udisksctl power-off -b <device>` for the block
// device mounted at `mountPoint`. Blocks until both have finished (up to a minute each): call it
// off the main thread. Throws BrindlowError (domain "Eject", code a Failure) whose message is
// udisksctl's own error text when a step fails, a message naming the udisks2 package when
// udisksctl is not installed, and one saying so when nothing or no block device is mounted at
// `mountPoint`. A failed unmount leaves the volume mounted; a failed power-off leaves it unmounted
// but the drive on.
void eject(const QString& mountPoint);

// The Failure of an error eject() threw; none for any other error.
std::optional<Failure> failureOf(const std::exception_ptr& error);

// The Failure that udisksctl's error text `text` tells of.
Failure failureOfUdisks(const QString& text);

} // namespace DriveEject
