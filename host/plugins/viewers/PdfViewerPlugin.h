#pragma once

#include "PdfViewer.h"

// PDF views on QtPdf: a QPdfView showing a QPdfDocument read from the bytes the
// page downloaded (held in a buffer the view owns), all pages one below the
// other, fitted to the width until the page asks for a zoom factor.
class PdfViewerPlugin : public PdfViewer {
public:
    std::unique_ptr<PdfDocumentView> createView(QWidget* parent) override;
};
