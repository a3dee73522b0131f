/*
 * Shows a PDF through a viewer plug-in, under a bar with page and zoom buttons. start() launches a
 * fetch of the bytes; _fetch() then builds a hidden page, connects the viewer's callbacks and
 * loads the bytes, and the page is shown when the viewer reports the document loaded. Page and
 * zoom methods change the viewer first and then call _refreshBar(), which reads the result back
 * from it.
 */
#include "PdfPane.h"

#include "PdfViewer.h"
#include "PluginRegistry.h"
#include "ZoomableImageView.h"
#include "controls/AppIconButton.h"
#include "controls/AppSnackBar.h"
#include "controls/AppText.h"
#include "services/FileTransfer.h"
#include "theme/AppColors.h"
#include "utils/Async.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

PdfPane::~PdfPane() {
    // The viewer deletes its own widget: it goes before the page holding it.
    _pdf.reset();
    delete _page.data();
}

// The host deletes viewer and page later, since the viewer may be the caller through onFailed.
// With nothing built yet, as after a failed fetch, there is nothing to retire.
void PdfPane::releaseViewer() {
    if (_pdf && _pdf->widget()) _pdf->widget()->hide();
    if (_pdf || _page) _host.retire(std::shared_ptr<PdfDocumentView>(_pdf.release()), _page);
    _page = nullptr;
    _loaded = false;
}

void PdfPane::start() {
    _host.showLoading(QStringLiteral("Cargando PDF..."));
    startDetached(_fetch(QPointer<PdfPane>(this)), QStringLiteral("cargar PDF"));
}

void PdfPane::_fail(const QString& error) {
    QWidget* page = _host.hostWidget();
    AppSnackBar::show(page, QStringLiteral("Error al cargar PDF: %1").arg(error), AppColors::of(page).danger);
    // The viewer and its page leave before the error takes their place.
    releaseViewer();
    showError(QStringLiteral("Error al cargar PDF"), error, QStringLiteral("pdfError"));
}

QCoro::Task<void> PdfPane::_fetch(QPointer<PdfPane> self) {
    Outcome<QByteArray> fetched = co_await FileTransfer::fetchRowFile(self->_file.address);
    const std::exception_ptr failure = fetched.failure();
    const QByteArray bytes = fetched.ok() ? fetched.take() : QByteArray();
    // The pane can be deleted or released while the bytes arrive. There is no further wait below,
    // so the plain pointer taken next is enough for building the page.
    if (!self || self->isReleased()) co_return;
    PdfPane* pane = self;
    if (failure) {
        pane->_fail(errorText(failure));
        co_return;
    }
    auto viewer = PluginRegistry::instance().get<PdfViewer>();
    // Held by the page, hidden, until the document is loaded.
    auto* pdfPage = new QWidget(pane->_host.hostWidget());
    pdfPage->hide();
    auto* column = new QVBoxLayout(pdfPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    std::unique_ptr<PdfDocumentView> view = viewer ? viewer->createView(pdfPage) : nullptr;
    // Without a plug-in, or with a view that has no widget, the host's message is shown instead.
    if (!view || !view->widget()) {
        delete pdfPage;
        pane->_host.showFallback();
        co_return;
    }
    // The bar: pages and zoom.
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    pane->_previous =
        new AppIconButton(AppIcon(AppIconKind::chevronLeft), QStringLiteral("Página anterior"), [self] {
            if (self) self->previousPage();
        });
    pane->_pageLabel = new AppText(QString(), AppTextStyle::body);
    pane->_next =
        new AppIconButton(AppIcon(AppIconKind::chevronRight), QStringLiteral("Página siguiente"), [self] {
            if (self) self->nextPage();
        });
    row->addWidget(pane->_previous);
    row->addWidget(pane->_pageLabel);
    row->addWidget(pane->_next);
    row->addStretch(1);
    row->addWidget(new AppIconButton(AppIcon(AppIconKind::zoomOut), QStringLiteral("Alejar"), [self] {
        if (self) self->zoomOut();
    }));
    pane->_zoomLabel = new AppText(QString(), AppTextStyle::small);
    pane->_zoomLabel->setColorRole(AppText::secondary());
    row->addWidget(pane->_zoomLabel);
    row->addWidget(new AppIconButton(AppIcon(AppIconKind::zoomIn), QStringLiteral("Acercar"), [self] {
        if (self) self->zoomIn();
    }));
    row->addWidget(
        new AppIconButton(AppIcon(AppIconKind::arrowUpDown), QStringLiteral("Ajustar al ancho"), [self] {
            if (self) self->resetZoom();
        }));
    column->addWidget(bar);
    view->widget()->setAccessibleName(QStringLiteral("Documento PDF: %1").arg(pane->_file.name));
    column->addWidget(view->widget(), 1);

    // Moving the unique_ptr changes the owner and not the object, so this address stays valid and
    // can identify the viewer in the callbacks.
    PdfDocumentView* raw = view.get();
    pane->_pdf = std::move(view);
    pane->_page = pdfPage;
    // Turns away reports that arrive after the pane is gone or released, or from a viewer it no
    // longer holds.
    auto mine = [self, raw] { return self && !self->isReleased() && self->_pdf.get() == raw; };
    raw->onLoaded = [self, mine] {
        if (!mine()) return;
        self->_loaded = true;
        self->_host.showContent(self->_page, QStringLiteral("pdf"), true);
        self->_refreshBar();
    };
    raw->onFailed = [self, mine](const QString& error) {
        if (mine()) self->_fail(error);
    };
    raw->onCurrentPageChanged = [self, mine](int) {
        if (mine()) self->_refreshBar();
    };
    // Loading comes last, so that even an immediate report finds its callback and the pane's
    // members in place.
    raw->loadBytes(bytes);
}

void PdfPane::_refreshBar() {
    if (!_pdf || !_pageLabel) return;
    const int count = _pdf->pageCount();
    // The viewer counts pages from 0 and the label from 1: index 2 of 10 reads "Página 3 de 10".
    // With no pages, current is 1 and count 0, so both buttons are disabled.
    const int current = _pdf->currentPage() + 1;
    _pageLabel->setText(QStringLiteral("Página %1 de %2").arg(qMin(current, qMax(count, 1))).arg(count));
    _previous->setEnabled(current > 1);
    _next->setEnabled(current < count);
    _zoomLabel->setText(QStringLiteral("%1 %").arg(qRound(_pdf->zoom() * 100)));
}

void PdfPane::nextPage() {
    if (!_shown()) return;
    // Stays put on the last page: with 10 pages, index 9 gives 10 < 10, which is false.
    if (_pdf->currentPage() + 1 < _pdf->pageCount()) _pdf->goToPage(_pdf->currentPage() + 1);
    _refreshBar();
}

void PdfPane::previousPage() {
    if (!_shown()) return;
    if (_pdf->currentPage() > 0) _pdf->goToPage(_pdf->currentPage() - 1);
    _refreshBar();
}

double PdfPane::zoom() const {
    return _shown() ? _pdf->zoom() : 1.0;
}

void PdfPane::zoomIn() {
    if (!_shown()) return;
    // One step multiplies by 1.25, so 100 % becomes 125 %, within the same limits as the picture
    // view.
    _pdf->setZoom(qBound(ZoomableImageView::kMinZoom, _pdf->zoom() * 1.25, ZoomableImageView::kMaxZoom));
    _refreshBar();
}

void PdfPane::zoomOut() {
    if (!_shown()) return;
    _pdf->setZoom(qBound(ZoomableImageView::kMinZoom, _pdf->zoom() / 1.25, ZoomableImageView::kMaxZoom));
    _refreshBar();
}

void PdfPane::resetZoom() {
    if (!_shown()) return;
    // The viewer works out the factor itself, so the bar must read it again afterwards.
    _pdf->fitWidth();
    _refreshBar();
}

AppText* PdfPane::pageLabel() const {
    return _pageLabel;
}
