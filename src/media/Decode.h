// How a picture may be decoded: from a file's embedded preview or only from its full picture.
#pragma once

// Named here, below image access, because the thumbnail cache chooses it by size and passes it down.
enum class Decode {
    fast, // an embedded preview may stand in when it is at least half the size asked for
    full, // always decoded from the full picture
};
