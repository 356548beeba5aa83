// The one switch for every animation of the interface (spinners, transitions): off in tests and
// screenshots, so what is painted never depends on when it is looked at.
#pragma once

namespace Animations {

bool enabled();
// Main thread. Widgets already animating stop at their next tick and show their still frame.
void setEnabled(bool on);

} // namespace Animations
