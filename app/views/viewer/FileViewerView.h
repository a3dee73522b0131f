#pragma once

#include "ViewerPane.h"
#include "ZoomableImageView.h"
#include "models/FileType.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class AppIconButton;
class AppInlineMessage;
class AppPageScaffold;
class AppText;
class QPlainTextEdit;
class QSlider;
class QTextBrowser;
class QVBoxLayout;

// The page that shows one attached file inside the window: a picture with
// zoom, a PDF with page navigation, a video or a sound with the page's own
// controls, a YouTube player, Markdown, RTF or plain text, or a message with
// ways to open the file outside. The toolbar opens the file in the browser and
// downloads it. The page prepares the file's address and hands the showing to
// one pane per kind (ViewerPaneFactory); the viewers are plug-ins, and without
// one the page shows its message.
class FileViewerView : public QWidget, private ViewerHost {
    Q_OBJECT
public:
    // How long an embedded web page may take to load before the message with
    // "Abrir en navegador" replaces it. Tests shorten it.
    static inline int kWebLoadLimitMs = 20000;
    static constexpr double kMinZoom = ZoomableImageView::kMinZoom;
    static constexpr double kMaxZoom = ZoomableImageView::kMaxZoom;

    FileViewerView(QString fileAddress, QString fileName, QWidget* parent = nullptr);
    ~FileViewerView() override;

    QString fileAddress() const { return _fileAddress; }
    QString fileName() const { return _fileName; }
    // Shows another file (the page prepares its address again).
    void setFile(const QString& fileAddress, const QString& fileName);

    FileType kind() const { return _kind; }
    bool isPreparing() const { return _preparing; }
    // The displayable address once prepared, else the file address.
    QString accessUrl() const;

    // What the page shows now: "preparing", "loading", "image", "imageError",
    // "pdf", "pdfError", "video", "videoError", "audio", "audioError",
    // "youtube", "youtubeLoading", "streaming", "word", "rtf", "markdown",
    // "text", "textError", "empty", "fallback".
    QString contentState() const { return _state; }
    // The note shown when the file comes from the copy kept for offline use.
    QString offlineNote() const;
    // The texts of the message shown now (title first), for tests and screen readers.
    QStringList messageTexts() const;

    AppPageScaffold* scaffold() const { return _scaffold; }
    AppIconButton* openInBrowserButton() const { return _openButton; }
    AppIconButton* downloadButton() const { return _downloadButton; }
    QPlainTextEdit* textView() const;
    QTextBrowser* markdownView() const;
    ZoomableImageView* imageView() const;
    AppIconButton* playPauseButton() const;
    QSlider* positionSlider() const;
    QSlider* volumeSlider() const;
    AppText* pdfPageLabel() const;
    QWidget* webArea() const;

    // The controls' actions.
    void openAccessUrlExternally();
    void download() override;
    void zoomIn();
    void zoomOut();
    void resetZoom();
    double zoom() const;
    void nextPage();
    void previousPage();
    void togglePlayback();

    // Opens `address` (else the displayable address, else the file address)
    // outside through the checked opener; refused addresses do nothing.
    void _launchExternal(const QString& address = {});

signals:
    // The content shown changed (tests wait on it).
    void contentChanged(const QString& state);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Escape pressed inside the embedded web page, which keeps its keys.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // ViewerHost: what the panes ask of the page.
    QWidget* hostWidget() override { return this; }
    void showContent(QWidget* content, const QString& state, bool held = false) override;
    void showLoading(const QString& text) override;
    void announceState(const QString& state) override;
    void showFallback() override;
    void retire(std::shared_ptr<void> viewer, QWidget* holder) override;
    void openExternally(const QString& address = {}) override { _launchExternal(address); }

    void _prepareAccessUrl();
    // Hands the file to the pane for its kind, or shows the message.
    void _showPane();
    // The current pane leaves; what it holds is released once control is back
    // in the event loop (a viewer may be the caller right now).
    void _dropPane();
    void _flushRetired();
    void _showLoading(const QString& text, const QString& state);
    template <typename P> P* _paneAs() const { return qobject_cast<P*>(_pane.get()); }
    // What `get` answers of the current pane when it is a P, else null.
    template <typename P, typename R> R* _fromPane(R* (P::*get)() const) const {
        P* pane = _paneAs<P>();
        return pane ? (pane->*get)() : nullptr;
    }

    static QCoro::Task<void> _prepare(QPointer<FileViewerView> self, QString address, int generation);
    static QCoro::Task<void> _downloadFile(QPointer<FileViewerView> self);

    QString _fileAddress;
    QString _fileName;
    FileType _kind = FileType::other;
    bool _preparing = true;
    std::optional<QString> _accessUrl;
    // The kept copy a player reads when the stored file cannot be reached.
    std::optional<QString> _localCopy;
    AppInlineMessage* _offlineNote = nullptr;
    int _generation = 0;
    QString _state;

    AppPageScaffold* _scaffold = nullptr;
    AppIconButton* _openButton = nullptr;
    AppIconButton* _downloadButton = nullptr;
    QVBoxLayout* _body = nullptr;
    QPointer<QWidget> _content;
    // The content shown belongs to the pane (it goes with the pane's viewer).
    bool _contentHeld = false;

    std::unique_ptr<ViewerPane> _pane;
    struct Retired {
        std::shared_ptr<void> viewer;
        QPointer<QWidget> holder;
    };
    std::vector<Retired> _retired;
    std::vector<std::unique_ptr<ViewerPane>> _retiredPanes;
};
