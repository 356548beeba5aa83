// Where the vision models live at run time, and the one message a missing model gives.
#pragma once

#include <QString>

namespace VisionModels {

// The models folder: BRINDLOW_MODELS_DIR when set, else the first of the checkout's models/ (a
// build from source), <program>/../share/brindlow/models and /usr/local/share/brindlow/models
// that exists. scripts/install-deps fills it; the program never downloads anything.
QString folder();

// The full path of `relative` (for example "face-api/face_recognition_model.bin") when that file
// exists. Otherwise an empty string, and the missing model is reported once per process with a
// warning naming the file and how to install it. Thread-safe.
QString find(const QString& relative);

// The path of a file that a Debian package installs (the landmark model, the cascades), or an
// empty string after the same one-time warning naming the package.
QString findSystem(const QStringList& candidates, const QString& package);

} // namespace VisionModels
