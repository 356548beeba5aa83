// Scene labels and readable text of a picture, for the catalog records of archived items.
#pragma once

#include "analysis/ItemAnalysis.h"

#include <QImage>
#include <QString>

#include <vector>

// Synchronous, stateless, never throwing; safe on any thread. A vision failure gives an empty answer.
namespace ImageAnalyzer {

// The scene labels of `picture` as item analysis keeps them (confidence at least 0.3, "_" as " "),
// at most `max` of them (none for 0 or less).
std::vector<QString> labels(const QImage& picture, qint64 max, const Vision& vision = systemVision());

// The text read with language correction on: lines of confidence above 0.4 in reading order, joined
// with one blank, cut to 2000 user-perceived characters; "" when nothing was read.
QString recognizeText(const QImage& picture, const Vision& vision = systemVision());

} // namespace ImageAnalyzer
