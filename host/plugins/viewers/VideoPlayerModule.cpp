// The module that carries VideoPlayerPlugin (see ViewerModule.h).
#include "VideoPlayerPlugin.h"
#include "ViewerModule.h"

#include <QObject>

// Root object that Qt creates when this plugin is loaded; it overrides only the video factory,
// which makes a new VideoPlayerPlugin per call.
class VideoPlayerModule : public QObject, public ViewerModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.orquel.Catalogo.ViewerModule/1")
    Q_INTERFACES(ViewerModule)
public:
    std::shared_ptr<VideoPlayer> videoPlayer() override { return std::make_shared<VideoPlayerPlugin>(); }
};

#include "VideoPlayerModule.moc"
