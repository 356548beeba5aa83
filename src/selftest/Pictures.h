// The self-test's synthetic pictures: a seeded scene of shapes, its blurred and darkened versions,
// and the writer that stores one as a JPEG or PNG with an EXIF capture date and camera model.
#pragma once

#include <QImage>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

// Every function here needs only QtCore and the raster painter: no QGuiApplication, no display.
// Safe on any thread; nothing throws.
namespace SelfTest {

// The random numbers behind a scene: SplitMix64, whose 64-bit state starts equal to the seed.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ull; // wraps modulo 2^64
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The next draw as a fraction in [0, 1): its top 53 bits.
    double fraction() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

private:
    std::uint64_t state_;
};

// A w × h picture (ARGB32 premultiplied, origin at the bottom left) of 160 filled rectangles and
// ellipses and 120 line segments on a grey-blue ground, all drawn from `seed`. The whole scene is
// moved by (shift, shift × 0.5) pixels, right and up, as a camera moved between frames would move
// it. The same arguments always give the same pixels. A picture that cannot be allocated is null.
QImage scene(std::uint64_t seed, double shift, int w, int h);

// `picture` shrunk to a fourteenth of its width and height and smoothly scaled back up: the same
// size, strongly blurred.
QImage blurred(const QImage& picture);

// `picture` at 6 % opacity over opaque black: the same size, nearly black.
QImage dark(const QImage& picture);

enum class Png { No, Yes };

// Encodes `picture` as JPEG (quality 90), or PNG with Png::Yes, and writes it to the local file
// `to`, replacing any file there atomically. Only when `date` is given ("yyyy:MM:dd HH:mm:ss") does
// the file carry EXIF: DateTimeOriginal = `date`, SubSecTimeOriginal = `sub` when given, and the
// camera Model "TestCam"; without a date `sub` is not written either. Answers whether the file was
// written; a failure leaves the old file, or none, and no partial one. Creates no folders.
bool write(const QImage& picture, const QUrl& to, const std::optional<QString>& date,
           const std::optional<QString>& sub, Png png = Png::No);

} // namespace SelfTest
