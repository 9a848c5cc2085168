/*
 * Resolves the MediaBackendFactory the player uses. It first takes a statically linked plugin
 * instance that implements the interface, else it loads the plugin file from a directory fixed
 * relative to the program's own directory. LoadMediaBackend caches the result in a function-level
 * static, and a null factory sends the next call through both searches again.
 */
#include "app/player/MediaBackendLoader.h"

#include "app/player/MediaBackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

namespace app::player {

namespace {

MediaBackendLoad LinkedBackend() {
    for (QObject* instance : QPluginLoader::staticInstances()) {
        // The first static instance implementing the interface wins; with none, the result has a
        // null factory and an empty error.
        if (auto* factory = qobject_cast<MediaBackendFactory*>(instance)) {
            return {factory, {}};
        }
    }
    return {};
}

} // namespace

QString MediaPluginFileName() {
    return QStringLiteral(VR_MEDIA_PLUGIN_FILE);
}

QString MediaPluginDirectory(const QString& programDirectory) {
    return QDir::cleanPath(programDirectory + QLatin1Char('/') +
                           QStringLiteral(VR_MEDIA_PLUGIN_RELATIVE_DIR));
}

MediaBackendLoad LoadMediaBackendFrom(const QString& directory) {
    const QString path = QDir(directory).filePath(MediaPluginFileName());
    // A missing file gets its own message instead of the loader's.
    if (!QFileInfo::exists(path)) {
        return {nullptr, QStringLiteral("%1: no such file").arg(path)};
    }
    // The loader may go: the plugin stays loaded until the process ends (nothing unloads it).
    QPluginLoader loader(path);
    QObject* instance = loader.instance();
    if (instance == nullptr) {
        return {nullptr, loader.errorString()};
    }
    auto* factory = qobject_cast<MediaBackendFactory*>(instance);
    if (factory == nullptr) {
        // A plugin that loads but implements another interface is refused, and its class name goes
        // into the error.
        return {nullptr, QStringLiteral("%1: not a media backend of this program (%2)")
                             .arg(path, QString::fromLatin1(instance->metaObject()->className()))};
    }
    return {factory, {}};
}

const MediaBackendLoad& LoadMediaBackend() {
    static MediaBackendLoad loaded;
    if (loaded.factory == nullptr) {
        loaded = LinkedBackend();
    }
    // A found factory skips both searches; a failed file load leaves its error in `loaded` for the
    // caller's log.
    if (loaded.factory == nullptr) {
        loaded = LoadMediaBackendFrom(MediaPluginDirectory(QCoreApplication::applicationDirPath()));
    }
    return loaded;
}

} // namespace app::player
