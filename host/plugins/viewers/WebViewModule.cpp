// The module that carries WebViewPlugin (see ViewerModule.h).
#include "ViewerModule.h"
#include "WebViewPlugin.h"

#include <QObject>

class WebViewModule : public QObject, public ViewerModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.orquel.Catalogo.ViewerModule/1")
    Q_INTERFACES(ViewerModule)
public:
    // Each call builds a separate plug-in, but the flag that canRun checks is static to its file,
    // so all share it.
    std::shared_ptr<WebView> webView() override { return std::make_shared<WebViewPlugin>(); }
};

#include "WebViewModule.moc"
