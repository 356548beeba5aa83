// The one way a byte count becomes text for the user: decimal units chosen by size.
#pragma once

#include <QString>

namespace ByteFormat {

// "0 bytes", "1 byte", "999 bytes", "12 KB", "1.5 MB", "2.34 GB", "1.2 TB" (1 KB = 1,000 bytes).
// KB shows no fraction, MB one digit, GB and up two; trailing zeros are dropped, and a value that
// rounds up to 1,000 moves to the next unit. Negative counts keep their sign. Safe on any thread.
QString string(qint64 bytes);

} // namespace ByteFormat
