// Unmounts a volume and powers off its drive, through udisks so that no root rights are needed.
#pragma once

#include <QString>

namespace DriveEject {

// Runs `udisksctl unmount -b <device>` and then `udisksctl power-off -b <device>` for the block
// device mounted at `mountPoint`. Blocks until both have finished (up to a minute each): call it
// off the main thread. Throws BrindlowError (domain "Eject") whose message is udisksctl's own
// error text when a step fails, a message naming the udisks2 package when udisksctl is not
// installed, and one saying so when nothing or no block device is mounted at `mountPoint`. A failed
// unmount leaves the volume mounted; a failed power-off leaves it unmounted but the drive on.
void eject(const QString& mountPoint);

} // namespace DriveEject
