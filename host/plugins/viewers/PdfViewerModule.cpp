// The module that carries PdfViewerPlugin (see ViewerModule.h).
#include "PdfViewerPlugin.h"
#include "ViewerModule.h"

#include <QObject>

// Root object that Qt creates when this plugin is loaded; it overrides only the PDF factory, which
// makes a new PdfViewerPlugin per call.
class PdfViewerModule : public QObject, public ViewerModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.orquel.Catalogo.ViewerModule/1")
    Q_INTERFACES(ViewerModule)
public:
    std::shared_ptr<PdfViewer> pdfViewer() override { return std::make_shared<PdfViewerPlugin>(); }
};

#include "PdfViewerModule.moc"
