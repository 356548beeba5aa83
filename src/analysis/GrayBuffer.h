// The grey copy of a picture from which focus, exposure and focus peaking are measured.
#pragma once

#include <QImage>

#include <cstdint>
#include <optional>
#include <vector>

// A plain value: at least 8 × 8 grey levels (0 black, 255 white), rows top to bottom, each exactly
// `width` bytes. Pure and synchronous; safe on any thread.
struct GrayBuffer {
    qint64 width = 0;
    qint64 height = 0;
    std::vector<std::uint8_t> pixels;

    // The picture reduced (never enlarged) so its longer side is at most `maxSide`, each side cut
    // toward zero and raised to 8 (a very thin picture is stretched, not letterboxed). Transparent
    // parts come out black. Absent for a null image.
    static std::optional<GrayBuffer> make(const QImage& image, qint64 maxSide);

    // How sharp the sharpest parts of the frame are: the 4-neighbour Laplacian's variance in each
    // tile of a 4 × 4 grid, the mean of the three largest. In squared grey levels; thresholds such
    // as the blur threshold assume exactly this computation.
    double focusScore() const;

    struct Exposure {
        double mean = 0;       // mean grey level / 255
        double highlights = 0; // share of pixels at 250 or more
        double shadows = 0;    // share of pixels at 5 or less
    };
    Exposure exposure() const;

    friend bool operator==(const GrayBuffer&, const GrayBuffer&) = default;
};
