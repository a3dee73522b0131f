#pragma once

#include "ViewerPane.h"

#include <QCoroTask>
#include <QPointer>
#include <memory>

class AppIconButton;
class AppText;
class PdfDocumentView;

// A PDF in the viewer plug-in, with a bar for the pages and the zoom.
class PdfPane : public ViewerPane {
    Q_OBJECT
public:
    using ViewerPane::ViewerPane;
    ~PdfPane() override;

    void start() override;
    void zoomIn() override;
    void zoomOut() override;
    void resetZoom() override;
    double zoom() const override;
    void nextPage() override;
    void previousPage() override;

    AppText* pageLabel() const;

protected:
    void releaseViewer() override;

private:
    static QCoro::Task<void> _fetch(QPointer<PdfPane> self);
    void _fail(const QString& error);
    void _refreshBar();
    // Whether the document is loaded and shown.
    bool _shown() const { return _pdf && _loaded; }

    std::unique_ptr<PdfDocumentView> _pdf;
    QPointer<QWidget> _page;
    QPointer<AppText> _pageLabel;
    QPointer<AppText> _zoomLabel;
    QPointer<AppIconButton> _previous;
    QPointer<AppIconButton> _next;
    bool _loaded = false;
};
