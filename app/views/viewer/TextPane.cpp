/*
 * Loads a text file without blocking the interface and puts the result on the page. start() shows
 * a loading message and launches _fetch, which downloads the bytes, works out what the file is and
 * has prepareText build the document in a worker thread. The kind that comes back decides whether
 * a view or a message is shown. The pane can go away during either wait, so _fetch checks it again
 * before using it.
 */
#include "TextPane.h"

#include "TextDocuments.h"
#include "controls/AppText.h"
#include "models/FileViewerRules.h"
#include "services/FileTransfer.h"
#include "utils/Async.h"

#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// `view` shows `document` (and owns it) on the page's colours.
template <typename View> void adopt(View* view, QTextDocument* document, const AppColors& colors) {
    // setDocument leaves ownership with the document's parent, so this is what makes the view
    // delete it. Both must live in the same thread by now, which prepareText sees to with
    // moveToThread.
    document->setParent(view);
    view->setDocument(document);
    QPalette pal = view->palette();
    pal.setColor(QPalette::Base, colors.background);
    pal.setColor(QPalette::Text, colors.textPrimary);
    view->setPalette(pal);
}

} // namespace

void TextPane::start() {
    _host.showLoading(QStringLiteral("Cargando archivo de texto..."));
    startDetached(_fetch(QPointer<TextPane>(this)), QStringLiteral("cargar texto"));
}

QCoro::Task<void> TextPane::_fetch(QPointer<TextPane> self) {
    const QString address = self->_file.address;
    Outcome<QByteArray> fetched = co_await FileTransfer::fetchRowFile(address);
    const std::exception_ptr failure = fetched.failure();
    const QByteArray bytes = fetched.ok() ? fetched.take() : QByteArray();
    // Deleting the pane turns `self` null and release() sets the flag; in both cases the result is
    // dropped, a download error included.
    if (!self || self->isReleased()) co_return;
    if (failure) {
        self->showError(QStringLiteral("Error al cargar el archivo"), errorText(failure),
                        QStringLiteral("textError"));
        co_return;
    }
    const QString name = self->_file.name;
    TextKind kind;
    kind.word = FileViewerRules::isWord(address, name);
    kind.markdown = FileViewerRules::_isMarkdown(address, name);
    kind.rtf = FileViewerRules::isRtf(address, name);
    // Widgets belong to the interface thread, so colours and font are gathered here and handed to
    // the worker by value.
    QWidget* host = self->_host.hostWidget();
    TextStyle style;
    style.colors = AppColors::of(host);
    style.font = host->font();
    style.monospace = FileViewerRules::isMonospaceText(address);
    QThread* uiThread = self->thread();
    // Decoding and laying out a document of several MB happens off the interface thread.
    QFuture<PreparedText> preparing = QtConcurrent::run(prepareText, bytes, kind, style, uiThread);
    const PreparedText prepared = co_await preparing;
    // Takes ownership before the check below, so a document that arrives too late is deleted. It
    // is null for the kinds that show a message.
    std::unique_ptr<QTextDocument> document(prepared.document);
    if (!self || self->isReleased()) co_return;
    TextPane* pane = self;
    // Read again for the view's palette, as the page may have changed during the wait; a Markdown
    // document keeps the colours it was built with.
    const AppColors colors = AppColors::of(pane->_host.hostWidget());
    const QColor orange(0xFF, 0x95, 0x00);
    switch (prepared.kind) {
    // prepareText tests for empty text first, so a Word file that decodes to nothing ends here.
    case PreparedText::Kind::empty: {
        auto* empty = new AppText(QStringLiteral("No hay contenido para mostrar"), AppTextStyle::body);
        empty->setObjectName(QStringLiteral("messageText"));
        empty->setColorRole(AppText::secondary());
        empty->setAlignment(Qt::AlignCenter);
        pane->_host.showContent(empty, QStringLiteral("empty"));
        break;
    }
    case PreparedText::Kind::word:
        pane->_host.showContent(
            pane->messageView(AppIconKind::document, orange, 64, QStringLiteral("Archivo de Word"),
                              QStringLiteral("Los archivos .doc y .docx no se pueden visualizar directamente "
                                             "en la app. Puedes descargarlo o abrirlo en una aplicación "
                                             "externa."),
                              {pane->downloadButton(), pane->openExternallyButton()}),
            QStringLiteral("word"));
        break;
    case PreparedText::Kind::rtfMessage:
        pane->_host.showContent(
            pane->messageView(
                AppIconKind::document, orange, 64, QStringLiteral("Archivo RTF"),
                QStringLiteral("No se pudo extraer el texto del archivo RTF. Puedes descargarlo "
                               "o abrirlo en una aplicación externa."),
                {pane->downloadButton(), pane->openExternallyButton()}),
            QStringLiteral("rtf"));
        break;
    case PreparedText::Kind::markdown: {
        auto* view = new QTextBrowser;
        view->setFrameShape(QFrame::NoFrame);
        // If the browser opened links itself, a click would load the target in place of the
        // document; this way it only emits anchorClicked.
        view->setOpenLinks(false);
        view->setOpenExternalLinks(false);
        view->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        view->setAccessibleName(name.isEmpty() ? QStringLiteral("Documento") : name);
        adopt(view, document.release(), colors);
        // The view belongs to the page and not to the pane, so the handler captures the host; with
        // the view as context, the connection ends when the view is deleted.
        ViewerHost* viewerHost = &pane->_host;
        QObject::connect(view, &QTextBrowser::anchorClicked, view, [viewerHost](const QUrl& link) {
            viewerHost->openExternally(link.toString(QUrl::FullyEncoded));
        });
        pane->_markdownView = view;
        pane->_host.showContent(view, QStringLiteral("markdown"));
        break;
    }
    case PreparedText::Kind::plain: {
        auto* view = new QPlainTextEdit;
        view->setFrameShape(QFrame::NoFrame);
        view->setReadOnly(true);
        view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        view->setAccessibleName(name.isEmpty() ? QStringLiteral("Texto") : name);
        adopt(view, document.release(), colors);
        // A QPointer, so textView() returns null again once the page has deleted the view.
        pane->_textView = view;
        pane->_host.showContent(view, QStringLiteral("text"));
        break;
    }
    }
}

QPlainTextEdit* TextPane::textView() const {
    return _textView;
}

QTextBrowser* TextPane::markdownView() const {
    return _markdownView;
}
