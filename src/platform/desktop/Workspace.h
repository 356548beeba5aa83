// Room platform/desktop: what the desktop session does for the program (reveal in the file manager,
// open with the default application). It may use core only.
//
// Hands files and folders to the desktop: showing a file in the file manager, opening a URL.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace Workspace {

enum class Revealed {
    InFileManager, // the desktop's file manager accepted the request
    ParentFolder,  // no file manager answered on D-Bus; the enclosing folder was opened instead
    Failed         // neither worked
};

// Shows `path` selected in the file manager (org.freedesktop.FileManager1.ShowItems on the
// session bus); when no file manager answers there, opens the folder that holds `path` with the
// default application. Returns at once; the D-Bus answer arrives later on this thread's event
// loop (main thread), after which `done` is called with what happened. A failure is also logged.
void reveal(const QString& path, std::function<void(Revealed)> done = {});

// Shows every one of `paths` selected in one file manager window (an item with its companions): one
// ShowItems request naming them all. When no file manager answers, opens the folder that holds the
// first path. An empty list does nothing and reports Failed.
void reveal(const QStringList& paths, std::function<void(Revealed)> done = {});

// Opens `url` with the desktop's default application; false when nothing could open it.
bool open(const QUrl& url);

} // namespace Workspace
