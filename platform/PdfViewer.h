#pragma once

#include <QUrl>

// Shows a PDF document.
class PdfViewer {
public:
    virtual ~PdfViewer() = default;
    // False when it cannot be shown.
    virtual bool showDocument(const QUrl& document) = 0;
};
