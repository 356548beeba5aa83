// Tensors are kept as (height·width) × channels float matrices, row-major in (y, x), so that a
// convolution is one im2col copy and one matrix product.
#include "platform/vision/FaceRecognitionNet.h"

#include "core/Errors.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cstring>
#include <mutex>

namespace {

using Weights = std::map<std::string, cv::Mat>;

[[noreturn]] void fail(const QString& message) {
    throw AppError(message);
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot read the face model file %1.").arg(path));
    return file.readAll();
}

// Every weight as a flat 1 × n float row; tfjs stores uint8-quantised ones as q·scale + min.
Weights readWeights(const QString& manifestPath) {
    // Joins the files of each group into one buffer and cuts it into weights in manifest order.
    // That order alone ties a name to its bytes, so no entry can be skipped or moved.
    const QByteArray manifestText = readAll(manifestPath);
    // With exceptions turned off, bad JSON gives a discarded value, which is no array, so the next
    // check catches broken text and a wrong top level alike.
    const nlohmann::json manifest = nlohmann::json::parse(manifestText.constData(), nullptr, false);
    if (!manifest.is_array())
        fail(QStringLiteral("The face model manifest %1 is not valid.").arg(manifestPath));
    const QString folder = QFileInfo(manifestPath).absolutePath();
    Weights weights;
    try {
        for (const auto& group : manifest) {
            // The files of a group form one run of bytes, so a weight may begin in one file and
            // end in the next.
            QByteArray data;
            for (const auto& path : group.at("paths"))
                data += readAll(folder + QLatin1Char('/') + QString::fromStdString(path.get<std::string>()));
            qsizetype offset = 0;
            for (const auto& entry : group.at("weights")) {
                int count = 1;
                for (const auto& side : entry.at("shape"))
                    count *= side.get<int>();
                cv::Mat values(1, count, CV_32F);
                const bool quantised = entry.contains("quantization");
                // One byte per quantised value, four per float: 128 values take 128 or 512 bytes.
                // The size is checked before either branch reads from the buffer.
                const qsizetype bytes = quantised ? count : qsizetype(count) * 4;
                if (offset + bytes > data.size())
                    fail(QStringLiteral("The face model weights of %1 are shorter than its manifest says.")
                             .arg(manifestPath));
                if (quantised) {
                    const auto& q = entry.at("quantization");
                    if (q.at("dtype") != "uint8")
                        fail(QStringLiteral("Unsupported quantisation in %1.").arg(manifestPath));
                    const float scale = q.at("scale").get<float>();
                    const float min = q.at("min").get<float>();
                    const auto* raw = reinterpret_cast<const unsigned char*>(data.constData() + offset);
                    for (int i = 0; i < count; ++i)
                        values.at<float>(i) = raw[i] * scale + min;
                } else {
                    // Copied as bytes because a float weight can follow quantised ones at an
                    // offset that is not a multiple of four, where reading through a float pointer
                    // would be undefined.
                    std::memcpy(values.ptr<float>(), data.constData() + offset,
                                size_t(bytes)); // little-endian
                }
                offset += bytes;
                weights[entry.at("name").get<std::string>()] = values;
            }
        }
    } catch (const nlohmann::json::exception& error) {
        fail(QStringLiteral("The face model manifest %1 is not valid: %2").arg(manifestPath, error.what()));
    }
    return weights;
}

// Compares the total number of values, which the callers' reshape calls depend on. The reference
// points into the map and must not outlive it.
const cv::Mat& weight(const Weights& weights, const std::string& name, int count) {
    const auto found = weights.find(name);
    if (found == weights.end() || found->second.cols != count)
        fail(QStringLiteral("The face model lacks the layer %1 or it has the wrong size.")
                 .arg(QString::fromStdString(name)));
    return found->second;
}

} // namespace

// Builds the layers by name from the flat weights. A missing or wrongly sized layer throws partway
// and the unique_ptr frees the half-built net.
std::unique_ptr<FaceRecognitionNet> FaceRecognitionNet::load(const QString& manifestPath) {
    const Weights weights = readWeights(manifestPath);
    auto conv = [&](const std::string& prefix, int kernel, int in, int out) {
        Conv layer;
        layer.kernel = kernel;
        // Views the flat row as a matrix without copying: the stem's 7·7·3·32 = 4704 values become
        // 147 × 32. The row order must match the order in which convolve fills its columns.
        layer.weights = weight(weights, prefix + "/conv/filters", kernel * kernel * in * out)
                            .reshape(1, kernel * kernel * in);
        const cv::Mat& bias = weight(weights, prefix + "/conv/bias", out);
        layer.multiply = weight(weights, prefix + "/scale/weights", out);
        // Folds the bias and the scale layer into one step: (x + bias)·scale + b equals x·scale +
        // (bias·scale + b), so convolve needs one multiply and one add per value.
        layer.shift = bias.mul(layer.multiply) + weight(weights, prefix + "/scale/biases", out);
        return layer;
    };
    std::unique_ptr<FaceRecognitionNet> net(new FaceRecognitionNet);
    net->stem_ = conv("conv32_down", 7, 3, 32);
    // Each block's in must equal the out of the block before it, and a block that is not down must
    // keep its channel count, since its shortcut is added unchanged. The stem and fourteen blocks
    // of two convolutions make the 29 layers.
    const struct {
        const char* name;
        int in;
        int out;
        bool down;
    } blocks[] = {
        {"conv32_1", 32, 32, false},    {"conv32_2", 32, 32, false},         {"conv32_3", 32, 32, false},
        {"conv64_down", 32, 64, true},  {"conv64_1", 64, 64, false},         {"conv64_2", 64, 64, false},
        {"conv64_3", 64, 64, false},    {"conv128_down", 64, 128, true},     {"conv128_1", 128, 128, false},
        {"conv128_2", 128, 128, false}, {"conv256_down", 128, 256, true},    {"conv256_1", 256, 256, false},
        {"conv256_2", 256, 256, false}, {"conv256_down_out", 256, 256, true}};
    for (const auto& block : blocks) {
        const std::string name = block.name;
        net->blocks_.push_back({conv(name + "/conv1", 3, block.in, block.out),
                                conv(name + "/conv2", 3, block.out, block.out), block.down});
    }
    net->fc_ = weight(weights, "fc", 256 * 128).reshape(1, 256);
    return net;
}

// Gathers the input patch of each output position into one row, so a single product with the
// weights gives all positions and channels. Scale, shift and the optional ReLU then run in place.
cv::Mat FaceRecognitionNet::convolve(const cv::Mat& input, int height, int width, const Conv& conv,
                                     int stride, int pad, bool relu, int& outHeight, int& outWidth) {
    const int channels = input.cols;
    const int k = conv.kernel;
    // Integer division drops a last step that does not fit: the stem takes 150 to (150 - 7) / 2 +
    // 1 = 72, while kernel 3 with stride 1 and pad 1 keeps 35 at 35.
    outHeight = (height + 2 * pad - k) / stride + 1;
    outWidth = (width + 2 * pad - k) / stride + 1;
    // The zeros matter: kernel cells outside the input are skipped below, and what stays here acts
    // as the padding.
    cv::Mat columns = cv::Mat::zeros(outHeight * outWidth, k * k * channels, CV_32F);
    for (int oy = 0; oy < outHeight; ++oy) {
        for (int ox = 0; ox < outWidth; ++ox) {
            float* row = columns.ptr<float>(oy * outWidth + ox);
            for (int ky = 0; ky < k; ++ky) {
                const int y = oy * stride + ky - pad;
                if (y < 0 || y >= height) continue;
                for (int kx = 0; kx < k; ++kx) {
                    const int x = ox * stride + kx - pad;
                    if (x < 0 || x >= width) continue;
                    std::memcpy(row + (ky * k + kx) * channels, input.ptr<float>(y * width + x),
                                sizeof(float) * size_t(channels));
                }
            }
        }
    }
    cv::Mat output;
    {
        // OpenCV hands large products to the system BLAS, and the single-threaded OpenBLAS build
        // shares its work buffers between calling threads: two products at once corrupt each other
        // (embeddings of the same face came out up to 0.46 apart). One product at a time.
        static std::mutex blasLock;
        // The mutex is shared by all nets in the process. Gathering patches and scaling stay
        // outside it, so threads can still overlap there.
        std::lock_guard lock(blasLock);
        output = columns * conv.weights;
    }
    for (int r = 0; r < output.rows; ++r) {
        float* values = output.ptr<float>(r);
        const float* multiply = conv.multiply.ptr<float>();
        const float* shift = conv.shift.ptr<float>();
        for (int c = 0; c < output.cols; ++c) {
            const float v = values[c] * multiply[c] + shift[c];
            values[c] = relu && v < 0 ? 0.0f : v;
        }
    }
    return output;
}

// Adds two convolutions of the input to a shortcut of it. height and width come in as the input's
// size and leave as the output's, so they may change only after their last use.
cv::Mat FaceRecognitionNet::residual(const cv::Mat& input, int& height, int& width,
                                     const Residual& block) const {
    int h1 = 0, w1 = 0, h2 = 0, w2 = 0;
    // Stride-2 convolutions use no padding ("valid"); stride-1 ones keep the size ("same").
    const cv::Mat first =
        convolve(input, height, width, block.first, block.down ? 2 : 1, block.down ? 0 : 1, true, h1, w1);
    // No ReLU yet: negative values must survive until the shortcut is added, and the clamp follows
    // the sum.
    cv::Mat out = convolve(first, h1, w1, block.second, 1, 1, false, h2, w2);
    cv::Mat shortcut = input;
    int sh = height, sw = width;
    if (block.down) {
        // The shortcut is a 2×2 average pool, its missing channels zero; where the pooled map is
        // larger than the convolved one, the latter gains zero rows and columns at its end.
        sh = height / 2;
        sw = width / 2;
        shortcut = cv::Mat::zeros(sh * sw, out.cols, CV_32F);
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x) {
                float* target = shortcut.ptr<float>(y * sw + x);
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const float* source = input.ptr<float>((2 * y + dy) * width + 2 * x + dx);
                        // Runs over the input's channels, so a block from 32 to 64 leaves channels
                        // 32 to 63 at zero.
                        for (int c = 0; c < input.cols; ++c)
                            target[c] += 0.25f * source[c];
                    }
            }
        // From 35 both paths give 17, and from 17 both give 8. From 8 the pool gives 4 but the
        // convolution 3, and from 4 they give 2 and 1, so the last two down blocks are grown here;
        // unequal sizes could not be added.
        if (sh != h2 || sw != w2) {
            cv::Mat grown = cv::Mat::zeros(sh * sw, out.cols, CV_32F);
            for (int y = 0; y < std::min(h2, sh); ++y)
                for (int x = 0; x < std::min(w2, sw); ++x)
                    out.row(y * w2 + x).copyTo(grown.row(y * sw + x));
            out = grown;
        }
    }
    out += shortcut;
    out = cv::max(out, 0.0f);
    height = sh;
    width = sw;
    return out;
}

// Normalises the chip, then runs the stem, max pool, residual blocks, average and final
// projection. The side shrinks from 150 through 72, 35, 17, 8 and 4 to 2.
std::vector<float> FaceRecognitionNet::describe(const cv::Mat& chip) const {
    if (chip.rows != 150 || chip.cols != 150 || chip.type() != CV_8UC3)
        throw AppError(QStringLiteral("The face chip must be 150×150 RGB."));
    cv::Mat input(150 * 150, 3, CV_32F);
    const float mean[3] = {122.782f, 117.001f, 104.298f};
    for (int y = 0; y < 150; ++y) {
        const unsigned char* source = chip.ptr<unsigned char>(y);
        for (int x = 0; x < 150; ++x) {
            float* target = input.ptr<float>(y * 150 + x);
            // The means are in R, G, B order, so a chip with swapped channels would be shifted
            // wrongly. Red 255 becomes (255 - 122.782) / 256, about 0.516.
            for (int c = 0; c < 3; ++c)
                target[c] = (source[3 * x + c] - mean[c]) / 256.0f;
        }
    }
    int height = 0, width = 0;
    cv::Mat out = convolve(input, 150, 150, stem_, 2, 0, true, height, width);
    // 3×3 max pool, stride 2, no padding.
    const int ph = (height - 3) / 2 + 1;
    const int pw = (width - 3) / 2 + 1;
    cv::Mat pooled(ph * pw, out.cols, CV_32F);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            // The new matrix starts with undefined values, so each target takes its window's first
            // pixel before the maxima are formed.
            float* target = pooled.ptr<float>(y * pw + x);
            for (int c = 0; c < out.cols; ++c)
                target[c] = out.at<float>(2 * y * width + 2 * x, c);
            for (int dy = 0; dy < 3; ++dy)
                for (int dx = 0; dx < 3; ++dx) {
                    const float* source = out.ptr<float>((2 * y + dy) * width + 2 * x + dx);
                    for (int c = 0; c < out.cols; ++c)
                        target[c] = std::max(target[c], source[c]);
                }
        }
    out = pooled;
    height = ph;
    width = pw;
    for (const Residual& block : blocks_)
        out = residual(out, height, width, block);
    cv::Mat average;
    // Averages over the rows, which are positions: the last 2 × 2 map gives one row of 256, with
    // the zero positions added by growing counted too.
    cv::reduce(out, average, 0, cv::REDUCE_AVG);
    const cv::Mat descriptor = average * fc_;
    return std::vector<float>(descriptor.ptr<float>(), descriptor.ptr<float>() + descriptor.cols);
}
