/*
 * Shows one file in a page, with a viewer pane chosen by the kind of file. Opening runs in steps:
 * _prepareAccessUrl() drops the old pane and shows a loading view, _prepare() waits for a
 * displayable address, and _showPane() creates the pane and starts it, or shows a fallback when
 * there is none. Content shown through showContent() replaces what was there and announces the new
 * state. Viewers and panes that are done with go into retired lists and are destroyed on a later
 * turn of the event loop. Downloads and address lookups are coroutines that check after each wait
 * whether the page still exists.
 */
#include "FileViewerView.h"

#include "FileSelector.h"
#include "ImagePane.h"
#include "MediaPane.h"
#include "PdfPane.h"
#include "PluginRegistry.h"
#include "TextPane.h"
#include "ViewerPaneFactory.h"
#include "WebVideoPane.h"
#include "controls/AppIconButton.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppLoadingIndicator.h"
#include "controls/AppPageScaffold.h"
#include "controls/AppPageStack.h"
#include "controls/AppSnackBar.h"
#include "controls/AppText.h"
#include "models/FileViewerRules.h"
#include "services/FileTransfer.h"
#include "services/S3Service.h"
#include "theme/AppColors.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "utils/ExternalLinks.h"
#include "utils/Log.h"
#include "viewmodels/OfflineFilesViewModel.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

// ---------------------------------------------------------------- page

FileViewerView::FileViewerView(QString fileAddress, QString fileName, QWidget* parent)
    : QWidget(parent)
    , _fileAddress(std::move(fileAddress))
    , _fileName(std::move(fileName)) {
    auto* body = new QWidget;
    _body = new QVBoxLayout(body);
    _body->setContentsMargins(0, 0, 0, 0);
    _body->setSpacing(0);
    // Above every view: whether what is shown is the copy kept for offline use.
    AppInlineMessageOptions note;
    note.tone = AppMessageTone::warning;
    note.icon = AppIcon(AppIconKind::cloudOff);
    note.boxed = true;
    note.margin = QMargins(16, 8, 16, 8);
    _offlineNote = new AppInlineMessage(std::nullopt, note);
    _body->addWidget(_offlineNote);

    _openButton = new AppIconButton(AppIcon(AppIconKind::openInNew), QStringLiteral("Abrir en navegador"),
                                    [this] { openAccessUrlExternally(); });
    _downloadButton = new AppIconButton(AppIcon(AppIconKind::download), QStringLiteral("Descargar"),
                                        [this] { download(); });
    AppPageScaffoldOptions options;
    options.title = _fileName;
    options.leading = AppPageLeading::back;
    options.toolbarActions = {_openButton, _downloadButton};
    _scaffold = new AppPageScaffold(options, body);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_scaffold);
    setAccessibleName(_fileName.isEmpty() ? QStringLiteral("Archivo") : _fileName);
    // Lets the page itself hold the focus, so keyPressEvent() gets keys when no child control has
    // it.
    setFocusPolicy(Qt::StrongFocus);

    // The shortcuts act while the focus is in this page or one of its children, which keeps them
    // from firing for other pages in the same window.
    auto shortcut = [this](const QKeySequence& keys, std::function<void()> action) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, [action] { action(); });
    };
    shortcut(QKeySequence(Qt::Key_Escape), [this] {
        // Does nothing when the page is not in a stack or the stack does not let it be popped from
        // here.
        if (AppPageStack* stack = AppPageStack::of(this); stack && stack->canPopFrom(this))
            stack->popPage(this);
    });
    shortcut(QKeySequence::Back, [this] {
        if (AppPageStack* stack = AppPageStack::of(this); stack && stack->canPopFrom(this))
            stack->popPage(this);
    });
    // The web engine takes the keys of its page: Escape is caught on its way there.
    qApp->installEventFilter(this);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { resetZoom(); });
    shortcut(QKeySequence::ZoomIn, [this] { zoomIn(); });
    shortcut(QKeySequence::ZoomOut, [this] { zoomOut(); });
    shortcut(QKeySequence(Qt::Key_PageDown), [this] { nextPage(); });
    shortcut(QKeySequence(Qt::Key_PageUp), [this] { previousPage(); });

    // Comes last because it already uses the layout, the offline note and both toolbar buttons.
    _prepareAccessUrl();
}

FileViewerView::~FileViewerView() {
    // The viewers delete their own widgets: they go before this page's children.
    qApp->removeEventFilter(this);
    // The queued single-shot calls are dropped together with this object, so the retired lists
    // have to be emptied here by hand.
    _flushRetired();
    _pane.reset();
}

// A new name for the same address changes the title and leaves the running viewer alone; a new
// address starts the whole opening sequence again.
void FileViewerView::setFile(const QString& fileAddress, const QString& fileName) {
    if (fileAddress == _fileAddress && fileName == _fileName) return;
    const bool addressChanged = fileAddress != _fileAddress;
    _fileAddress = fileAddress;
    _fileName = fileName;
    _scaffold->setTitle(fileName);
    if (addressChanged) _prepareAccessUrl();
}

QPlainTextEdit* FileViewerView::textView() const {
    return _fromPane(&TextPane::textView);
}
QTextBrowser* FileViewerView::markdownView() const {
    return _fromPane(&TextPane::markdownView);
}
ZoomableImageView* FileViewerView::imageView() const {
    return _fromPane(&ImagePane::view);
}
AppIconButton* FileViewerView::playPauseButton() const {
    return _fromPane(&MediaPane::playPauseButton);
}
QSlider* FileViewerView::positionSlider() const {
    return _fromPane(&MediaPane::positionSlider);
}
QSlider* FileViewerView::volumeSlider() const {
    return _fromPane(&MediaPane::volumeSlider);
}
AppText* FileViewerView::pdfPageLabel() const {
    return _fromPane(&PdfPane::pageLabel);
}
QWidget* FileViewerView::webArea() const {
    return _fromPane(&WebVideoPane::webArea);
}

// Until _prepare() has stored an address, this is the plain file address.
QString FileViewerView::accessUrl() const {
    return _accessUrl.value_or(_fileAddress);
}

QStringList FileViewerView::messageTexts() const {
    QStringList out;
    if (!_content) return out;
    // findChildren() does not include the widget it is called on, so a content widget that is
    // itself the message is checked separately.
    if (auto* own = qobject_cast<AppText*>(_content.data());
        own && own->objectName() == QLatin1String("messageText"))
        out << own->text();
    for (AppText* t : _content->findChildren<AppText*>())
        if (t->objectName() == QLatin1String("messageText")) out << t->text();
    return out;
}

// ---------------------------------------------------------------- content frame

void FileViewerView::retire(std::shared_ptr<void> viewer, QWidget* holder) {
    if (holder) {
        holder->hide();
        // Detached from the page here so that showContent() will not touch a widget that is
        // waiting to be deleted.
        if (_content == holder) {
            _body->removeWidget(holder);
            _content = nullptr;
            _contentHeld = false;
        }
    }
    _retired.push_back({std::move(viewer), QPointer<QWidget>(holder)});
    QTimer::singleShot(0, this, [this] { _flushRetired(); });
}

void FileViewerView::_flushRetired() {
    // The list is swapped out before anything is destroyed. A destructor that retires something
    // else then adds to the fresh list and does not disturb this loop.
    std::vector<Retired> retired;
    retired.swap(_retired);
    for (Retired& r : retired) {
        // The viewer goes before its holder, as it may still refer to widgets inside it. The
        // holder is a QPointer, so one that has already been deleted is null and the delete does
        // nothing.
        r.viewer.reset();
        delete r.holder.data();
    }
    std::vector<std::unique_ptr<ViewerPane>> panes;
    panes.swap(_retiredPanes);
    panes.clear();
}

// Stops the pane now and destroys it later, because the call may come from the pane's own code.
// After the move _pane is null, so zoom, paging and playback calls do nothing until a new pane
// exists.
void FileViewerView::_dropPane() {
    if (!_pane) return;
    _pane->release();
    _retiredPanes.push_back(std::move(_pane));
    QTimer::singleShot(0, this, [this] { _flushRetired(); });
}

// `held` marks a widget that belongs to a viewer: when it is replaced it is only hidden and taken
// out of the layout, and retire() deletes it later. Other widgets are deleted by this method.
// Passing the widget already shown keeps it in place and updates the state and the offline note.
void FileViewerView::showContent(QWidget* content, const QString& state, bool held) {
    if (_content && _content != content) {
        QWidget* old = _content;
        _body->removeWidget(old);
        old->hide();
        // A pane's own page goes with its viewer; the rest goes now.
        if (!_contentHeld) old->deleteLater();
    }
    if (_content != content) {
        _content = content;
        _body->addWidget(content, 1);
        content->show();
    }
    // Set after the old widget has been dealt with, since until here the flag still describes that
    // one.
    _contentHeld = held;
    _state = state;
    // True when the player was given a kept copy, or when the file address is reported as a cached
    // one. Passing no message clears the note left by an earlier file.
    const bool fromCopy = _localCopy.has_value() || OfflineFilesViewModel::isCachedCopy(_fileAddress);
    _offlineNote->setMessage(fromCopy ? std::optional<QString>(QStringLiteral("Sin conexión: copia guardada"))
                                      : std::nullopt);
    // Emitted last, so listeners that query the page find the new content, state and note in
    // place.
    emit contentChanged(state);
}

// Reports a new state for the content already on screen, without replacing the widget or
// recomputing the offline note.
void FileViewerView::announceState(const QString& state) {
    _state = state;
    emit contentChanged(_state);
}

QString FileViewerView::offlineNote() const {
    return _offlineNote->message().value_or(QString());
}

void FileViewerView::showLoading(const QString& text) {
    _showLoading(text, QStringLiteral("loading"));
}

// The state name is separate from the text so that listeners can tell "preparing", while the
// address is being found, from "loading", which a pane asks for through showLoading().
void FileViewerView::_showLoading(const QString& text, const QString& state) {
    showContent(new AppLoadingView(text), state);
}

// Used when the factory has no pane for the file. The icon follows the kind of file, with the
// plain file icon kept for FileType::other, and the message offers a button to open the file in
// the browser.
void FileViewerView::showFallback() {
    AppIconKind icon = AppIconKind::file;
    switch (_kind) {
    case FileType::image:
        icon = AppIconKind::image;
        break;
    case FileType::document:
        icon = AppIconKind::document;
        break;
    case FileType::text:
        icon = AppIconKind::textSnippet;
        break;
    case FileType::multimedia:
        icon = AppIconKind::videoCamera;
        break;
    case FileType::other:
        break;
    }
    showContent(
        ViewerMessages::message(this, icon, {}, 64, _fileName,
                                QStringLiteral("Visualización no disponible para este tipo de archivo"),
                                {ViewerMessages::openInBrowserButton(*this)}),
        QStringLiteral("fallback"));
}

// ---------------------------------------------------------------- opening

void FileViewerView::_prepareAccessUrl() {
    // Marks earlier lookups as out of date. If file A started as number 4 and setFile() then opens
    // B as number 5, A's late answer compares 4 with 5 in _prepare() and is dropped.
    ++_generation;
    _dropPane();
    _preparing = true;
    _accessUrl.reset();
    _localCopy.reset();
    _kind = FileViewerRules::_getFileType(_fileAddress, _fileName);
    // Hidden until _prepare() has an address, because opening and downloading both use
    // accessUrl().
    _openButton->hide();
    _downloadButton->hide();
    _showLoading(QStringLiteral("Preparando acceso al archivo..."), QStringLiteral("preparing"));
    startDetached(_prepare(QPointer<FileViewerView>(this), _fileAddress, _generation),
                  QStringLiteral("preparar archivo"));
}

// Works on its own copies of the address and number, as the page can be destroyed or moved to
// another file during the wait. Nothing in the page is touched before the check that follows it.
QCoro::Task<void> FileViewerView::_prepare(QPointer<FileViewerView> self, QString address, int generation) {
    QString access = address;
    bool resolved = true;
    QCoro::Task<QString> resolving = resolveS3Url(address);
    try {
        access = co_await std::move(resolving);
    } catch (...) {
        // A failure to get a displayable address falls back to the file address.
        access = address;
        // Remembered separately because after the fallback `access` alone does not tell whether
        // the lookup worked.
        resolved = false;
    }
    if (!self || self->_generation != generation) co_return;
    self->_accessUrl = access;
    // Without a displayable address a player can still read the copy kept
    // for offline use (the other views load through the cache themselves).
    if (!resolved && self->_kind == FileType::multimedia && !FileViewerRules::_isStreamingVideo(address))
        self->_localCopy = OfflineFilesViewModel::copyPath(address);
    self->_preparing = false;
    self->_openButton->show();
    self->_downloadButton->show();
    self->_showPane();
}

// Runs once accessUrl() and _localCopy are settled, since the pane receives both values when it is
// created.
void FileViewerView::_showPane() {
    Log::line(QStringLiteral("📂 Visor de archivos: %1 (tipo: %2)").arg(_fileName, FileTypes::name(_kind)));
    ViewerPaneFactory::Options options;
    options.webLoadLimitMs = kWebLoadLimitMs;
    _pane = ViewerPaneFactory::create(*this, _kind,
                                      ViewerFile{_fileAddress, _fileName, accessUrl(), _localCopy}, options);
    if (!_pane) {
        showFallback();
        return;
    }
    // Started only after it is stored in _pane, so anything start() sets off in this page already
    // finds the current pane.
    _pane->start();
}

// ---------------------------------------------------------------- controls

double FileViewerView::zoom() const {
    // Reports the natural scale of 1.0 while no pane exists, for instance during preparation.
    return _pane ? _pane->zoom() : 1.0;
}

void FileViewerView::zoomIn() {
    if (_pane) _pane->zoomIn();
}

void FileViewerView::zoomOut() {
    if (_pane) _pane->zoomOut();
}

void FileViewerView::resetZoom() {
    if (_pane) _pane->resetZoom();
}

void FileViewerView::nextPage() {
    if (_pane) _pane->nextPage();
}

void FileViewerView::previousPage() {
    if (_pane) _pane->previousPage();
}

void FileViewerView::togglePlayback() {
    if (_pane) _pane->togglePlayback();
}

// Sees events for the whole application, as it is installed on qApp, so other event types are
// passed on first. It then acts only on Escape aimed at the pane's web widget or something inside
// it.
bool FileViewerView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    QWidget* page = _pane ? _pane->webWidget() : nullptr;
    auto* target = qobject_cast<QWidget*>(watched);
    if (key->key() != Qt::Key_Escape || !page || !target || (target != page && !page->isAncestorOf(target)))
        return QWidget::eventFilter(watched, event);
    // Qt asks with ShortcutOverride before it treats a key as a shortcut. Accepting it makes the
    // key arrive as an ordinary KeyPress, which comes through this filter again and closes the
    // page below.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (AppPageStack* stack = AppPageStack::of(this); stack && stack->canPopFrom(this)) stack->popPage(this);
    // The key is consumed even when the page cannot be popped, so the web content does not receive
    // it.
    return true;
}

void FileViewerView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Plus:
    // On many keyboard layouts "+" is Shift and "=", so the unshifted key zooms in as well.
    case Qt::Key_Equal:
        zoomIn();
        return;
    case Qt::Key_Minus:
        zoomOut();
        return;
    default:
        break;
    }
    // The pane gets the keys the page does not use; what it leaves goes to QWidget, which lets the
    // event travel on to the parent.
    if (_pane && _pane->handleKey(event)) return;
    QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------- outside

void FileViewerView::_launchExternal(const QString& address) {
    // An empty address stands for the file being shown, which is how openAccessUrlExternally()
    // calls it.
    const QString target = !address.isEmpty() ? address : accessUrl();
    openExternalUrl(QUrl(target));
}

void FileViewerView::openAccessUrlExternally() {
    _launchExternal();
}

void FileViewerView::download() {
    startDetached(_downloadFile(QPointer<FileViewerView>(this)), QStringLiteral("descargar archivo"));
}

// Asks where to save, then transfers the file while a progress bar is shown. The page may be
// closed during either wait, so `self` is checked after both before it is used again.
QCoro::Task<void> FileViewerView::_downloadFile(QPointer<FileViewerView> self) {
    if (!self) co_return;
    if (FileViewerRules::_isStreamingVideo(self->_fileAddress)) {
        AppSnackBar::show(self, QStringLiteral("No se puede descargar videos de streaming"),
                          AppColors::of(self).warning);
        co_return;
    }
    auto selector = PluginRegistry::instance().get<FileSelector>();
    if (!selector) {
        AppSnackBar::show(self, QStringLiteral("❌ Error al descargar: No hay forma de elegir dónde guardar"),
                          AppColors::of(self).danger);
        co_return;
    }
    const QString proposed =
        FileViewerRules::_downloadFileName(self->_fileAddress, self->_fileName, self->_kind);
    const QString title = QString::fromUtf8("Guardar archivo");
    const QStringList filters;
    QString target;
    QCoro::Task<QString> asking = selector->saveFile(title, proposed, filters);
    try {
        target = co_await std::move(asking);
    } catch (...) {
        // A file picker that throws is treated like one that returns no path: the download ends
        // without a message.
        target.clear();
    }
    if (!self || target.isEmpty()) co_return;

    AppSnackBarOptions progress;
    progress.message = QString::fromUtf8("Descargando archivo...");
    progress.showsProgress = true;
    progress.durationMs = 0;
    QPointer<AppSnackBar> bar = AppSnackBar::show(self, progress);
    // Copied before the transfer, so a later setFile() does not affect the file being saved.
    const QString source = self->accessUrl();
    // Kept and not reported inside the handler, because success and failure both need the page
    // check and the removal of the progress bar first.
    std::exception_ptr failure;
    QCoro::Task<void> saving = FileTransfer::saveUrlToFile(source, target);
    try {
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        // The page went meanwhile: its progress bar goes too.
        if (bar) bar->dismiss();
        co_return;
    }
    AppSnackBar::hideCurrent(self);
    if (failure) {
        AppSnackBar::show(self, QStringLiteral("❌ Error al descargar: %1").arg(errorText(failure)),
                          AppColors::of(self).danger);
        co_return;
    }
    // Shows the file name without its folder: a target of "/tmp/foto.png" is reported as
    // "foto.png".
    AppSnackBar::show(self, QStringLiteral("✅ Archivo descargado: %1").arg(QFileInfo(target).fileName()),
                      AppColors::of(self).success, 3000);
}
