// What udisks2, the storage service desktop file managers list drives from, says about a block
// device: whether it is a drive the user plugs in or a part of the system.
#pragma once

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace UDisks {

// How long one question to udisks2 may take. A refresh of the volume list asks on the main thread,
// so a service that hangs must not stall the window.
inline constexpr int kTimeoutMs = 500;

// udisks2's verdict on the drive under `devicePath` ("/dev/sdb1"): true when it is no system
// device (Block.HintSystem false, which udisks2 derives from removable media, USB, FireWire and
// card slots, and which administrators set with UDISKS_SYSTEM udev rules) or its drive is
// removable, ejectable, or on USB or FireWire. An unlocked encrypted volume is judged by the
// device it was unlocked from. None when the system bus or udisks2 does not run (it is not started
// for this question), when it does not know the device, or when it does not answer within
// kTimeoutMs. Never throws; safe on any thread; blocks for a few round trips at most.
std::optional<bool> isExternal(const QString& devicePath);

// Whether udisks2 holds its name on the system bus now (it is not started for this question). False
// without a system bus. Never throws; safe on any thread.
bool isRunning();

// The system bus, reconnected on the next use after it went away. Its address is
// DBUS_SYSTEM_BUS_ADDRESS when set, as for every D-Bus client, else the standard socket. The
// result may be disconnected. Safe on any thread.
QDBusConnection systemBus();

} // namespace UDisks
