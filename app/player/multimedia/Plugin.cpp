// The player plugin's entry: the factory of Qt Multimedia backends. Built as the plugin file the
// program loads on first use, and as a static plugin that tests link.

#include "app/player/MediaBackend.h"
#include "app/player/multimedia/QtMediaBackend.h"

#include <QObject>

namespace app::player::multimedia {

class MultimediaPlayerPlugin : public QObject, public MediaBackendFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VR_MEDIA_BACKEND_FACTORY_IID)
    Q_INTERFACES(app::player::MediaBackendFactory)

public:
    std::unique_ptr<MediaBackend> CreateBackend(MediaEvents& events) override {
        return std::make_unique<QtMediaBackend>(events);
    }
};

} // namespace app::player::multimedia

#include "Plugin.moc"
