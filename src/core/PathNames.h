// The names within slash-separated path text, taken apart without asking the file system.
#pragma once

#include <QString>

namespace PathNames {

// The text after the last '/': a file's name for a path to a file, the whole text when it holds
// no slash, and empty for text that ends in one. Pure.
QString lastComponent(const QString& path);

} // namespace PathNames
