/*
 * Declares the picture pane, whose zoom calls act on the view left by a finished fetch.
 */
#pragma once

#include "ViewerPane.h"
#include "ZoomableImageView.h"

#include <QCoroTask>
#include <QPointer>

// A picture, decoded off the interface thread, shown zoomable.
class ImagePane : public ViewerPane {
    Q_OBJECT
public:
    using ViewerPane::ViewerPane;

    void start() override;
    void zoomIn() override;
    void zoomOut() override;
    void resetZoom() override;
    double zoom() const override;

    ZoomableImageView* view() const { return _view; }

private:
    static QCoro::Task<void> _fetch(QPointer<ImagePane> self);

    // Null until the picture is decoded, and again once the view is deleted.
    QPointer<ZoomableImageView> _view;
};
