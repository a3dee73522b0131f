#include "WebViewPlugin.h"

#include <QByteArray>
#include <QPointer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <unistd.h>

namespace {

QString domainName(QWebEngineLoadingInfo::ErrorDomain domain) {
    switch (domain) {
    case QWebEngineLoadingInfo::InternalErrorDomain:
        return QStringLiteral("internal");
    case QWebEngineLoadingInfo::ConnectionErrorDomain:
        return QStringLiteral("connection");
    case QWebEngineLoadingInfo::CertificateErrorDomain:
        return QStringLiteral("certificate");
    case QWebEngineLoadingInfo::HttpErrorDomain:
        return QStringLiteral("http");
    case QWebEngineLoadingInfo::FtpErrorDomain:
        return QStringLiteral("ftp");
    case QWebEngineLoadingInfo::DnsErrorDomain:
        return QStringLiteral("dns");
    case QWebEngineLoadingInfo::HttpStatusCodeDomain:
        return QStringLiteral("httpStatus");
    case QWebEngineLoadingInfo::NoErrorDomain:
        break;
    }
    return QString();
}

// Set once a page's web process failed to start or died: later pages are
// not tried again in this run.
bool engineFailed = false;

// Chromium navigates to setHtml's content as a data: address, which it
// refuses above 2 MB (in percent-encoded form, so less for most pages).
constexpr qsizetype kMaxInlineHtml = 2 * 1024 * 1024;

class FilteringPage : public QWebEnginePage {
public:
    FilteringPage(std::function<bool(const QUrl&, bool)> allow, QObject* parent)
        : QWebEnginePage(parent)
        , _allow(std::move(allow)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        return _allow(url, isMainFrame);
    }

private:
    std::function<bool(const QUrl&, bool)> _allow;
};

class QtEmbeddedWebPage : public EmbeddedWebPage {
public:
    explicit QtEmbeddedWebPage(QWidget* parent)
        : _view(new QWebEngineView(parent)) {
        _view->setAccessibleName(QString::fromUtf8("Página web"));
        auto* page = new FilteringPage(
            [this](const QUrl& target, bool mainFrame) {
                return !allowNavigation || allowNavigation(shownAs(target, mainFrame), mainFrame);
            },
            _view);
        _view->setPage(page);

        // The page is deleted with this object (through the view), so it is
        // the context of every handler that uses `this`.
        QObject::connect(
            page, &QWebEnginePage::loadingChanged, page, [this](const QWebEngineLoadingInfo& info) {
                if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
                    if (onLoadStarted) onLoadStarted(shownAs(info.url(), true));
                } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
                    if (onResourceError)
                        onResourceError(info.errorString(), info.errorCode(), domainName(info.errorDomain()),
                                        shownAs(info.url(), true));
                }
            });
        QObject::connect(page, &QWebEnginePage::loadFinished, page, [this](bool ok) {
            if (onLoadFinished) onLoadFinished(ok);
        });
        // A web process that cannot start (or dies) leaves a blank page: say so.
        QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                         [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                             if (status == QWebEnginePage::NormalTerminationStatus) return;
                             engineFailed = true;
                             if (onResourceError)
                                 onResourceError(
                                     QStringLiteral("El proceso de la página web terminó (%1)").arg(exitCode),
                                     -2, QStringLiteral("internal"), _view ? _view->url() : QUrl());
                             if (onLoadFinished) onLoadFinished(false);
                         });
    }

    ~QtEmbeddedWebPage() override { delete _view.data(); }

    QWidget* widget() const override { return _view.data(); }

    void setHtml(const QString& html, const QUrl& baseUrl) override {
        if (!_view) return;
        if (html.toUtf8().toPercentEncoding().size() > kMaxInlineHtml) {
            // Chromium would drop it without a word; say why instead.
            if (onResourceError)
                onResourceError(QString::fromUtf8("La página es demasiado grande para mostrarse"), -1,
                                QStringLiteral("internal"), baseUrl);
            if (onLoadFinished) onLoadFinished(false);
            return;
        }
        _htmlBase = baseUrl;
        _view->setHtml(html, baseUrl);
    }

    void load(const QUrl& page) override {
        _htmlBase.clear();
        if (_view) _view->load(page);
    }

private:
    // Chromium loads text given to setHtml from a data: address holding all of
    // it; callers know that document by its base address, as the page's url()
    // does, so that is the address they are told.
    QUrl shownAs(const QUrl& url, bool mainFrame) const {
        if (mainFrame && !_htmlBase.isEmpty() && url.scheme() == QLatin1String("data")) return _htmlBase;
        return url;
    }

    QPointer<QWebEngineView> _view;
    QUrl _htmlBase;
};

} // namespace

bool WebViewPlugin::canRun() {
    if (engineFailed) return false;
    // Chromium refuses to start as root with its sandbox on, and its failure
    // ends the whole process: as root it runs only where the sandbox was
    // turned off on purpose for this environment (never by the program).
    if (::geteuid() != 0) return true;
    if (!qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) return true;
    return qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox");
}

std::unique_ptr<EmbeddedWebPage> WebViewPlugin::createPage(QWidget* parent) {
    if (!canRun()) return nullptr;
    return std::make_unique<QtEmbeddedWebPage>(parent);
}
