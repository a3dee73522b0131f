/*
 * Shows a video link as an embedded YouTube player above a footer, or as a plain message when no
 * player can be had. start() builds the page with a loading view and queues _setUpWebView(), which
 * creates the web page, hooks its callbacks and puts its widget in the loading view's place. The
 * callbacks and the load timer can fire after the pane has let go of that web page, so they first
 * check that it is still the current one. A failure sets _failed and ends in _showWebFallback(),
 * which changes only the area above the footer.
 */
#include "WebVideoPane.h"

#include "PluginRegistry.h"
#include "WebView.h"
#include "controls/AppButton.h"
#include "controls/AppLayouts.h"
#include "controls/AppLoadingIndicator.h"
#include "controls/AppText.h"
#include "models/FileViewerRules.h"
#include "theme/AppColors.h"
#include "utils/Log.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

WebVideoPane::WebVideoPane(ViewerHost& host, ViewerFile file, int loadLimitMs)
    : ViewerPane(host, std::move(file))
    , _loadLimitMs(loadLimitMs) {}

WebVideoPane::~WebVideoPane() {
    // The web page deletes its own widget: it goes before the page holding it.
    _web.reset();
    // The QPointer is null if the page's parent has already deleted it, and deleting null does
    // nothing.
    delete _page.data();
}

QWidget* WebVideoPane::webWidget() const {
    return _web ? _web->widget() : nullptr;
}

void WebVideoPane::releaseViewer() {
    if (_web && _web->widget()) _web->widget()->hide();
    // Giving up _web also silences its callbacks: they compare it with their own page and find it
    // no longer matches. After the plain message both members are null and there is nothing to
    // retire.
    if (_web || _page) _host.retire(std::shared_ptr<EmbeddedWebPage>(_web.release()), _page);
    // With _page null the destructor leaves the page handed to the host alone; with _webArea null
    // a late _setUpWebView() or _showWebFallback() returns at once.
    _page = nullptr;
    _webArea = nullptr;
}

void WebVideoPane::start() {
    QWidget* hostWidget = _host.hostWidget();
    const QColor accent = hostWidget->palette().color(QPalette::Highlight);
    const QString videoId = FileViewerRules::isYouTubeLink(_file.address)
                                ? FileViewerRules::_extractYouTubeVideoId(_file.address)
                                : QString();
    // Reached both by a link that is not YouTube's and by a YouTube link that yields no video id.
    if (videoId.isEmpty()) {
        _host.showContent(messageView(AppIconKind::play, accent, 80, QStringLiteral("Video de Streaming"), {},
                                      {openExternallyButton()}),
                          QStringLiteral("streaming"));
        return;
    }
    auto* page = new QWidget(hostWidget);
    page->hide();
    _page = page;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The part that changes: first the loading view, then the player or the fallback message.
    _webArea = new QWidget;
    auto* area = new QVBoxLayout(_webArea);
    area->setContentsMargins(16, 16, 16, 16);
    area->addWidget(new AppLoadingView(QStringLiteral("Cargando reproductor de video...")));
    column->addWidget(_webArea, 1);

    // The footer: what this is and the ways out.
    auto* footer = new QFrame;
    footer->setObjectName(QStringLiteral("streamingFooter"));
    const AppColors colors = AppColors::of(hostWidget);
    // The selector by object name keeps the background and rounded corners off the labels and
    // buttons inside the footer.
    footer->setStyleSheet(QStringLiteral("#streamingFooter { background: %1; border-top-left-radius: 12px; "
                                         "border-top-right-radius: 12px; }")
                              .arg(colors.surface.name()));
    auto* fl = new QVBoxLayout(footer);
    fl->setContentsMargins(16, 12, 16, 12);
    fl->setSpacing(6);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(AppIcon(AppIconKind::play).pixmap(20, accent, hostWidget->devicePixelRatioF()));
    head->addWidget(icon);
    auto* title = new AppText(QStringLiteral("Video de Streaming"), AppTextStyle::body);
    QFont tf = title->font();
    tf.setBold(true);
    tf.setPointSizeF(pt(16));
    title->setFont(tf);
    head->addWidget(title);
    head->addStretch(1);
    fl->addLayout(head);
    auto* line1 =
        new AppText(QStringLiteral("Este video está alojado en una plataforma externa"), AppTextStyle::small);
    line1->setColorRole(AppText::secondary());
    fl->addWidget(line1);
    auto* line2 =
        new AppText(QStringLiteral("Si no se reproduce, usa \"Abrir externamente\""), AppTextStyle::small);
    line2->setColorRole(AppText::secondary());
    fl->addWidget(line2);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    const QUrl watch = FileViewerRules::youTubeWatchUrl(videoId);
    // The button holds the host and the address, not the pane, so a click does not depend on the
    // pane still existing; the host must outlive the button.
    ViewerHost* host = &_host;
    buttons->addWidget(new AppButton(
        QStringLiteral("Ver en YouTube"),
        [host, watch] { host->openExternally(watch.toString(QUrl::FullyEncoded)); },
        AppIcon(AppIconKind::play), AppButtonVariant::destructive));
    buttons->addWidget(openExternallyButton());
    buttons->addStretch(1);
    fl->addLayout(buttons);
    column->addWidget(footer);
    _host.showContent(page, QStringLiteral("youtubeLoading"), true);

    Log::line(QStringLiteral("🔄 Inicializando/reinicializando WebView para video: %1 (anterior: ninguno)")
                  .arg(videoId));
    // Waiting for the event loop lets start() finish before the web page is created. The timer's
    // context drops the call if the pane is destroyed; isReleased() covers a pane that was
    // released but still exists.
    QPointer<WebVideoPane> guard(this);
    QTimer::singleShot(0, this, [guard, videoId] {
        if (guard && !guard->isReleased()) guard->_setUpWebView(videoId);
    });
}

void WebVideoPane::_showWebFallback() {
    if (!_webArea) return;
    clearAppLayout(_webArea->layout());
    const QColor accent = _host.hostWidget()->palette().color(QPalette::Highlight);
    QWidget* message = messageView(AppIconKind::play, accent, 80, QStringLiteral("Video de Streaming"),
                                   QStringLiteral("Visualización no disponible para este tipo de archivo"),
                                   {openInBrowserButton()});
    _webArea->layout()->addWidget(message);
    // A layout shows a widget added to a visible parent only on a later
    // event-loop turn: shown now, the message and its button are there (for
    // the keys and screen readers too) when the state is announced.
    message->show();
    _host.announceState(QStringLiteral("streaming"));
}

// The player will not come: the same message as a link without a player, the footer stays.
void WebVideoPane::_giveUp() {
    // _web must not be null here; callers make sure of it by checking mine() first.
    _failed = true;
    QWidget* widget = _web->widget();
    if (widget) {
        widget->hide();
        // Taken out before _showWebFallback() clears the area, because this widget belongs to the
        // web page and must not go with the layout's contents.
        if (_webArea) _webArea->layout()->removeWidget(widget);
    }
    // This can run inside the web page's own error callback, so the page is handed to the host
    // instead of being destroyed on the spot. The null second argument keeps _page here, since the
    // fallback is shown in it.
    _host.retire(std::shared_ptr<EmbeddedWebPage>(_web.release()), nullptr);
    _showWebFallback();
}

void WebVideoPane::_setUpWebView(const QString& videoId) {
    if (_failed || !_webArea) return;
    auto webView = PluginRegistry::instance().get<WebView>();
    std::unique_ptr<EmbeddedWebPage> web = webView ? webView->createPage(_webArea) : nullptr;
    // No plug-in, no page and a page without a widget all end in the same message.
    if (!web || !web->widget()) {
        _failed = true;
        _showWebFallback();
        return;
    }
    EmbeddedWebPage* raw = web.get();
    QPointer<WebVideoPane> guard(this);
    // True only while the pane exists, is not released and still owns this very page. The raw
    // pointer is compared, not dereferenced, so the check also works after the page is gone.
    auto mine = [guard, raw] { return guard && !guard->isReleased() && guard->_web.get() == raw; };
    raw->allowNavigation = [guard, mine](const QUrl& target, bool mainFrame) {
        if (!mine()) return false;
        if (!mainFrame) return true;
        // The first main-frame navigation is the player's own HTML; later ones are refused so that
        // a link cannot replace the player. Frames inside the page, such as the video's iframe,
        // navigate freely. The flag is set on the request, not when loading ends.
        if (!guard->_mainFrameLoaded) {
            guard->_mainFrameLoaded = true;
            Log::line(
                QStringLiteral("✅ Permitida navegación inicial del main frame: %1").arg(target.toString()));
            return true;
        }
        Log::line(QStringLiteral("🚫 BLOQUEADA navegación principal (ya cargado): %1").arg(target.toString()));
        return false;
    };
    raw->onLoadStarted = [mine](const QUrl& page) {
        if (mine()) Log::line(QStringLiteral("🌐 WebView: carga iniciada: %1").arg(page.toString()));
    };
    raw->onLoadFinished = [guard, mine](bool ok) {
        if (!mine()) return;
        Log::line(QStringLiteral("🌐 WebView: carga terminada (%1)")
                      .arg(ok ? QStringLiteral("ok") : QStringLiteral("error")));
        // A failed load does not give up here: _loaded stays false and the timer brings the
        // message. With a limit of 20000 ms, a load that fails after 2 s is replaced at 20 s,
        // unless a resource error does it sooner.
        if (ok) guard->_loaded = true;
        if (guard->_web && guard->_web->widget()) guard->_web->widget()->update();
    };
    raw->onResourceError = [guard, mine](const QString& description, int code, const QString& domain,
                                         const QUrl& url) {
        if (!mine()) return;
        Log::line(QStringLiteral("❌ Error de recurso en WebView: %1 (código: %2, tipo: %3, URL: %4)")
                      .arg(description)
                      .arg(code)
                      .arg(domain, url.toString()));
        // Errors with code 0 or without a domain are only logged.
        if (code != 0 && !domain.isEmpty()) guard->_giveUp();
    };
    // A page that has not loaded within its time limit is not waited for.
    _loaded = false;
    QTimer::singleShot(_loadLimitMs, this, [guard, mine] {
        if (!mine() || guard->_loaded) return;
        Log::line(QStringLiteral("⚠️ WebView: la página no cargó a tiempo"));
        guard->_giveUp();
    });
    // Must come before setHtml(): until _web holds this page mine() is false, and the first
    // navigation would be refused.
    _web = std::move(web);
    raw->widget()->setAccessibleName(QStringLiteral("Reproductor de YouTube"));
    auto* shadow = new QGraphicsDropShadowEffect;
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 60));
    raw->widget()->setGraphicsEffect(shadow);
    const QString html = FileViewerRules::_getYouTubeEmbedHtml(videoId);
    raw->setHtml(html, FileViewerRules::youTubeEmbedOrigin());
    // setHtml() may run callbacks before it returns. If one of them gave up, the area already
    // shows the fallback, and going on would clear it.
    if (!mine()) return;
    clearAppLayout(_webArea->layout());
    _webArea->layout()->addWidget(raw->widget());
    raw->widget()->show();
    Log::line(QStringLiteral("🎥 HTML con iframe cargado para video ID: %1").arg(videoId));
    // Announced once the player is in place, not once it has loaded; a later _giveUp() announces
    // "streaming" instead.
    _host.announceState(QStringLiteral("youtube"));
}
