#pragma once

#include "models/FileType.h"

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class AppIconButton;
class AppInlineMessage;
class AppPageScaffold;
class AppText;
class EmbeddedWebPage;
class MediaPlayback;
class PdfDocumentView;
class QPlainTextEdit;
class QSlider;
class QTextBrowser;
class QVBoxLayout;
class QGestureEvent;

// A picture fitted inside the widget (contain) and zoomable between 0.5x and
// 4x with the wheel, a pinch or the page's keys; dragged around when larger
// than the widget.
class ZoomableImageView : public QWidget {
    Q_OBJECT
public:
    explicit ZoomableImageView(QImage image, QWidget* parent = nullptr);

    QImage image() const { return _image; }
    double zoom() const { return _zoom; }
    // Kept within 0.5 and 4.
    void setZoom(double zoom);
    void zoomBy(double factor) { setZoom(_zoom * factor); }
    // Back to the fitted picture.
    void resetZoom();
    // Where the picture is drawn now.
    QRectF pictureRect() const;

signals:
    void zoomChanged(double zoom);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void _clampPan();

    QImage _image;
    double _zoom = 1.0;
    QPointF _pan;
    QPointF _dragFrom;
    bool _dragging = false;
};

// The page that shows one attached file inside the window: a picture with
// zoom, a PDF with page navigation, a video or a sound with the page's own
// controls, a YouTube player, Markdown, RTF or plain text, or a message with
// ways to open the file outside. The toolbar opens the file in the browser and
// downloads it. The viewers are plug-ins; without one the page shows its
// message.
class FileViewerView : public QWidget {
    Q_OBJECT
public:
    // How long an embedded web page may take to load before the message with
    // "Abrir en navegador" replaces it. Tests shorten it.
    static inline int kWebLoadLimitMs = 20000;
    static constexpr double kMinZoom = 0.5;
    static constexpr double kMaxZoom = 4.0;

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
    void download();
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
    void _prepareAccessUrl();
    void _initContentAfterUrlReady();
    void _loadImageBytes();
    void _loadPdf();
    void _loadTextFile();
    void _initializeVideo(bool withVideo);
    void _showStreamingView();
    void _setUpWebView(QString videoId);
    void _showFallback();

    void _setContent(QWidget* content, const QString& state);
    void _showLoading(const QString& text, const QString& state = QStringLiteral("loading"));
    QWidget* _messageView(int icon, const QColor& iconColor, int iconSize, const QString& title,
                          const QString& detail, const QList<QWidget*>& buttons);
    QWidget* _openInBrowserButton();
    QWidget* _buildMediaControls(bool enabled);
    void _refreshMediaControls();
    void _refreshPdfBar();
    // Releases the viewer objects once control is back in the event loop (a
    // viewer may be the caller right now), each before the page holding its
    // widget, which the viewer deletes itself.
    void _releaseViewers();
    void _retireViewer(std::shared_ptr<void> viewer, QWidget* holder);
    void _flushRetired();

    static QCoro::Task<void> _prepare(QPointer<FileViewerView> self, QString address, int generation);
    static QCoro::Task<void> _fetchImage(QPointer<FileViewerView> self, QString address, int generation);
    static QCoro::Task<void> _fetchPdf(QPointer<FileViewerView> self, QString address, int generation);
    static QCoro::Task<void> _fetchText(QPointer<FileViewerView> self, QString address, int generation);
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

    // Image.
    QPointer<ZoomableImageView> _imageView;
    // PDF.
    std::unique_ptr<PdfDocumentView> _pdf;
    QPointer<QWidget> _pdfPage;
    QPointer<AppText> _pdfPageLabel;
    QPointer<AppText> _pdfZoomLabel;
    QPointer<AppIconButton> _pdfPrevious;
    QPointer<AppIconButton> _pdfNext;
    // Text.
    QPointer<QPlainTextEdit> _textView;
    QPointer<QTextBrowser> _markdownView;
    bool _textLoading = false;
    // Video and sound.
    std::unique_ptr<MediaPlayback> _playback;
    QPointer<QWidget> _mediaPage;
    QPointer<AppIconButton> _playButton;
    QPointer<AppIconButton> _muteButton;
    QPointer<QSlider> _positionSlider;
    QPointer<QSlider> _volumeSlider;
    QPointer<AppText> _timeLabel;
    QPointer<QWidget> _videoBox;
    bool _audioOnly = false;
    float _volumeBeforeMute = 1.0f;
    // YouTube.
    std::unique_ptr<EmbeddedWebPage> _web;
    QPointer<QWidget> _webArea;
    QString _currentVideoId;
    bool _mainFrameLoaded = false;
    bool _webViewFailed = false;
    bool _webReady = false;
    bool _webLoaded = false;

    QPointer<QWidget> _streamPage;

    struct Retired {
        std::shared_ptr<void> viewer;
        QPointer<QWidget> holder;
    };
    std::vector<Retired> _retired;
};
