// Face embeddings: a fixed-length vector per face whose Euclidean distances are small for the same
// person, on the scale the people clustering's threshold (0.42) assumes.
#pragma once

#include "platform/vision/VisionImage.h"

#include <QImage>

#include <vector>

class FaceEmbedder {
public:
    virtual ~FaceEmbedder() = default;
    // The unit-length embedding of the face at `box` in `picture`, or an empty vector when none can
    // be made (no model, an unusable picture). Never throws; safe from several threads at once.
    virtual std::vector<float> embed(const QImage& picture, const FaceBox& box) const = 0;

    // The same for a crop around one face, grown by half the face's size as face finding crops it:
    // the face is taken to fill the middle two thirds of the crop.
    std::vector<float> embedCrop(const QImage& crop) const;
};

// The face-recognition network of the face-api package (installed into the models folder by
// scripts/install-deps), on a 150×150 chip aligned with the 68 landmarks.
//
// The network puts the same person below a distance of 0.6 on its raw 128 values, whose length is
// about 1.46 (1.3 to 1.5 measured on real portraits). Scaling them to unit length therefore divides
// distances by about 1.46 and brings 0.6 to about 0.41, the scale the clustering's 0.42 assumes, so
// the embedding is exactly the unit-length raw vector.
class NetFaceEmbedder final : public FaceEmbedder {
public:
    static constexpr int dimensions = 128;

    std::vector<float> embed(const QImage& picture, const FaceBox& box) const override;

    // Whether the network could be loaded (a clear warning is logged once when not).
    static bool available();

    // The 150×150 aligned RGB chip the network reads, or a null image without landmarks.
    static QImage chip(const QImage& picture, const FaceBox& box);

    // The network's raw 128 values for a 150×150 chip; empty without the model.
    static std::vector<float> rawDescriptor(const QImage& chip);
};
