#pragma once

// Finds the media backend when the player first needs it: a backend linked into the program
// itself (the tests link one) first, else the plugin file beside the program,
// <program directory>/../lib/video-resolver/player-multimedia.so, as it is installed and as the
// build tree lays it out. Only that one file is ever loaded, and it stays loaded.

#include <QString>

namespace app::player {

class MediaBackendFactory;

struct MediaBackendLoad {
    MediaBackendFactory* factory = nullptr;
    // Why there is none, in the loader's words (which file, which library is missing): for the log.
    QString error;
};

// The backend, loaded at the first call. A failed load is tried again at the next call (a library
// installed meanwhile is found); a successful one is kept for the life of the process.
const MediaBackendLoad& LoadMediaBackend();

// The plugin file in `directory`, loaded now.
MediaBackendLoad LoadMediaBackendFrom(const QString& directory);

// Where LoadMediaBackend looks for the plugin of a program in `programDirectory`.
QString MediaPluginDirectory(const QString& programDirectory);

// The plugin's file name.
QString MediaPluginFileName();

} // namespace app::player
