#include "FileViewerView.h"

#include "FileSelector.h"
#include "models/FileViewerRules.h"
#include "PdfViewer.h"
#include "PluginRegistry.h"
#include "VideoPlayer.h"
#include "WebView.h"
#include "controls/AppButton.h"
#include "controls/AppIconButton.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppLayouts.h"
#include "controls/AppLoadingIndicator.h"
#include "controls/AppPageScaffold.h"
#include "controls/AppPageStack.h"
#include "controls/AppSnackBar.h"
#include "controls/AppText.h"
#include "services/FileCacheService.h"
#include "services/ImageDecoder.h"
#include "services/S3Service.h"
#include "services/api/ApiFileService.h"
#include "theme/AppColors.h"
#include "utils/AppError.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "utils/ExternalLinks.h"
#include "utils/Log.h"

#include <QApplication>
#include <QCoroNetworkReply>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGestureEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QNativeGestureEvent>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPinchGesture>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The sizes below are given in logical pixels, as the rest of the interface;
// fonts take points (3/4 of a pixel at 96 dpi).
qreal pt(qreal px) {
    return px * 0.75;
}

QColor accentOf(const QWidget* w) {
    return w->palette().color(QPalette::Highlight);
}

QString kindName(FileType t) {
    return FileTypes::name(t);
}

QString formatTime(qint64 ms) {
    const qint64 s = qMax<qint64>(0, ms / 1000);
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg((s / 60) % 60, 2, 10, QChar(u'0'))
            .arg(s % 60, 2, 10, QChar(u'0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar(u'0'));
}

// The colours and font a text document is prepared with in a worker thread.
// A document made from a file that came from outside: it loads nothing but
// the pictures it carries itself (data: addresses, decoded as
// ImageDecoder::decode allows). QTextDocument would open any local path,
// file: address or device an image or a style sheet names, and when a
// picture cannot be had as a resource Qt's image handler reads its name as a
// file itself (![](/dev/zero) grows until the process dies): every other
// picture is therefore answered with an empty placeholder.
class SealedTextDocument : public QTextDocument {
public:
    static constexpr qsizetype kMaxPictureBytes = 16 * 1024 * 1024;

    static QImage placeholder() {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
    }

protected:
    QVariant loadResource(int type, const QUrl& name) override {
        if (type != QTextDocument::ImageResource) return {};
        const QImage image = carried(name);
        return image.isNull() ? placeholder() : image;
    }

private:
    static QImage carried(const QUrl& name) {
        if (name.scheme().compare(u"data", Qt::CaseInsensitive) != 0) return {};
        const QByteArray address = name.toEncoded();
        const qsizetype comma = address.indexOf(',');
        if (comma < 0 || address.size() > kMaxPictureBytes * 2 ||
            !address.left(comma).toLower().endsWith(";base64"))
            return {};
        return ImageDecoder::decode(
            QByteArray::fromBase64(QByteArray::fromPercentEncoding(address.mid(comma + 1))));
    }
};

struct TextStyle {
    AppColors colors;
    QFont font;
    bool monospace = false;
};

// A prepared text: a document ready to show (moved to the interface thread),
// or the message to show instead.
struct PreparedText {
    enum class Kind { empty, word, rtfMessage, plain, markdown } kind = Kind::empty;
    QTextDocument* document = nullptr;
};

QTextCharFormat sized(qreal px, bool bold = false) {
    QTextCharFormat f;
    f.setFontPointSize(pt(px));
    if (bold) f.setFontWeight(QFont::Bold);
    return f;
}

bool isCodeBlock(const QTextBlock& block) {
    const QTextBlockFormat bf = block.blockFormat();
    if (bf.hasProperty(QTextFormat::BlockCodeFence) || bf.hasProperty(QTextFormat::BlockCodeLanguage))
        return true;
    if (!bf.nonBreakableLines()) return false;
    return block.charFormat().fontFixedPitch() || block.begin().atEnd() ||
           block.begin().fragment().charFormat().fontFixedPitch();
}

int quoteLevel(const QTextBlock& block) {
    return block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel);
}

// Puts the blocks from `first` to `last` (inclusive) into a frame.
QTextFrame* frameAround(QTextDocument* doc, const QTextBlock& first, const QTextBlock& last,
                        const QTextFrameFormat& format) {
    // Empty blocks at the end stay outside (one may be the block a following table needs).
    QTextBlock end = last;
    while (end != first && end.length() <= 1)
        end = end.previous();
    QTextCursor c(doc);
    c.setPosition(first.position());
    c.setPosition(end.position() + end.length() - 1, QTextCursor::KeepAnchor);
    return c.insertFrame(format);
}

// Above this many code blocks and quotes, no frames (see styleMarkdown).
constexpr qsizetype kMaxStyledFrames = 200;

// Applies the viewer's Markdown style sheet to a document built by setMarkdown.
void styleMarkdown(QTextDocument* doc, const TextStyle& style) {
    const AppColors& c = style.colors;
    QTextCursor cursor(doc);
    // Blocks: headings, paragraphs, code and quotes.
    QList<std::pair<QTextBlock, QTextBlock>> codeRuns;
    QList<std::pair<QTextBlock, QTextBlock>> quoteRuns;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        QTextBlockFormat bf = b.blockFormat();
        const int heading = bf.headingLevel();
        QTextCursor bc(b);
        bc.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        if (heading >= 1) {
            static const qreal sizes[] = {32, 28, 24, 20, 18, 16};
            bf.setLineHeight(130, QTextBlockFormat::ProportionalHeight);
            bc.setBlockFormat(bf);
            bc.mergeCharFormat(sized(sizes[qMin(heading, 6) - 1], true));
            continue;
        }
        if (isCodeBlock(b)) {
            QTextCharFormat code = sized(14);
            code.setFontFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
            code.setFontFixedPitch(true);
            bc.mergeCharFormat(code);
            if (!codeRuns.isEmpty() && codeRuns.last().second.next() == b)
                codeRuns.last().second = b;
            else
                codeRuns.append({b, b});
            continue;
        }
        // Table cells keep their own spacing (they are laid out by rows).
        if (!QTextCursor(b).currentTable()) {
            bf.setLineHeight(160, QTextBlockFormat::ProportionalHeight);
            bc.setBlockFormat(bf);
        }
        // Text size, then the spans: `_x_` is emphasis (the importer underlines
        // it), inline code gets its own font and background.
        for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (!frag.isValid()) continue;
            QTextCursor fc(doc);
            fc.setPosition(frag.position());
            fc.setPosition(frag.position() + frag.length(), QTextCursor::KeepAnchor);
            const QTextCharFormat cf = frag.charFormat();
            QTextCharFormat f;
            if (cf.fontFixedPitch()) {
                f = sized(14);
                f.setBackground(c.surface);
            } else {
                f = sized(16);
            }
            if (cf.fontUnderline() && !cf.isAnchor()) {
                f.setFontUnderline(false);
                f.setFontItalic(true);
            }
            if (quoteLevel(b) > 0) {
                f.setFontItalic(true);
                f.setForeground(c.textSecondary);
            }
            fc.mergeCharFormat(f);
        }
        if (quoteLevel(b) > 0) {
            if (!quoteRuns.isEmpty() && quoteRuns.last().second.next() == b)
                quoteRuns.last().second = b;
            else
                quoteRuns.append({b, b});
        }
    }
    // Every frame inserted costs time in proportion to the document: a long
    // document with many code blocks and quotes gets the same colours on its
    // blocks instead (without the inner space and the quote's bar).
    if (codeRuns.size() + quoteRuns.size() > kMaxStyledFrames) {
        auto paint = [](const QTextBlock& first, const QTextBlock& last, const QColor& fill, qreal indent) {
            for (QTextBlock b = first; b.isValid(); b = b.next()) {
                QTextBlockFormat bf = b.blockFormat();
                bf.setBackground(fill);
                bf.setLeftMargin(indent);
                QTextCursor(b).setBlockFormat(bf);
                if (b == last) break;
            }
        };
        for (const auto& [first, last] : codeRuns)
            paint(first, last, c.surface, 12);
        for (const auto& [first, last] : quoteRuns)
            paint(first, last, c.surface, 4);
        codeRuns.clear();
        quoteRuns.clear();
    }
    // Code blocks on `surface` with 12 px inside.
    for (const auto& [first, last] : codeRuns) {
        QTextFrameFormat f;
        f.setBackground(c.surface);
        f.setPadding(12);
        f.setBorder(0);
        f.setTopMargin(4);
        f.setBottomMargin(4);
        frameAround(doc, first, last, f);
    }
    // Quotes: a 4 px bar in `border` on the left (the outer frame's colour
    // showing through the inner frame's left margin), the text on `surface`.
    for (const auto& [first, last] : quoteRuns) {
        QTextFrameFormat outer;
        outer.setBackground(c.border);
        outer.setBorder(0);
        outer.setPadding(0);
        outer.setTopMargin(4);
        outer.setBottomMargin(4);
        QTextFrame* bar = frameAround(doc, first, last, outer);
        QTextFrameFormat inner;
        inner.setBackground(c.surface);
        inner.setBorder(0);
        inner.setLeftMargin(4);
        inner.setPadding(8);
        QTextCursor ic(doc);
        ic.setPosition(bar->firstPosition());
        ic.setPosition(bar->lastPosition(), QTextCursor::KeepAnchor);
        QTextFrame* text = ic.insertFrame(inner);
        // Quote blocks keep no indentation of their own inside the frame; the
        // empty blocks a frame needs around a nested frame take no height.
        for (QTextBlock b = doc->findBlock(bar->firstPosition());
             b.isValid() && b.position() <= bar->lastPosition(); b = b.next()) {
            QTextBlockFormat bf = b.blockFormat();
            const bool filler = QTextCursor(b).currentFrame() != text && b.length() <= 1;
            bf.setIndent(0);
            bf.setLeftMargin(0);
            if (filler) {
                bf.setTopMargin(0);
                bf.setBottomMargin(0);
                bf.setLineHeight(0, QTextBlockFormat::FixedHeight);
            }
            QTextCursor bc(b);
            bc.setBlockFormat(bf);
            if (filler) {
                QTextCharFormat tiny;
                tiny.setFontPointSize(1);
                bc.setBlockCharFormat(tiny);
            }
        }
    }
    // Rules and tables.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        QTextBlockFormat bf = b.blockFormat();
        if (bf.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
            bf.setProperty(QTextFormat::BackgroundBrush, QBrush(c.border));
            QTextCursor(b).setBlockFormat(bf);
        }
    }
    QList<QTextTable*> tables;
    for (QTextFrame* frame : doc->rootFrame()->childFrames())
        if (auto* t = qobject_cast<QTextTable*>(frame)) tables << t;
    for (QTextTable* t : tables) {
        QTextTableFormat tf = t->format();
        tf.setBorder(1);
        tf.setBorderBrush(c.border);
        tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        tf.setBorderCollapse(true);
        tf.setCellPadding(6);
        tf.setCellSpacing(0);
        t->setFormat(tf);
        for (int r = 0; r < t->rows(); ++r) {
            for (int col = 0; col < t->columns(); ++col) {
                QTextTableCell cell = t->cellAt(r, col);
                QTextTableCellFormat cf;
                cf.setBackground(c.background);
                cf.setVerticalAlignment(QTextCharFormat::AlignTop);
                cell.setFormat(cf);
                QTextCursor cc = cell.firstCursorPosition();
                cc.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
                cc.mergeCharFormat(sized(16, r == 0));
            }
        }
    }
    cursor.movePosition(QTextCursor::Start);
}

// Runs in a worker thread: decodes the bytes and builds the document to show.
PreparedText prepareText(const QByteArray& bytes, bool word, bool markdown, bool rtf, TextStyle style,
                         QThread* target) {
    PreparedText out;
    const QString text = FileViewerRules::decodeText(bytes);
    if (text.isEmpty()) return out;
    if (word) {
        out.kind = PreparedText::Kind::word;
        return out;
    }
    auto* doc = new SealedTextDocument;
    doc->setDocumentMargin(16);
    if (markdown) {
        QFont f = style.font;
        f.setPointSizeF(pt(16));
        doc->setDefaultFont(f);
        doc->setMarkdown(text);
        styleMarkdown(doc, style);
        out.kind = PreparedText::Kind::markdown;
    } else {
        QString shown = text;
        if (rtf) {
            shown = FileViewerRules::reduceRtf(text);
            if (shown.size() < FileViewerRules::kMinRtfText) {
                delete doc;
                out.kind = PreparedText::Kind::rtfMessage;
                return out;
            }
            shown = FileViewerRules::splitLongLine(shown);
        }
        QFont f = style.font;
        if (style.monospace) {
            f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            f.setPointSizeF(pt(14));
        } else {
            f.setPointSizeF(pt(16));
        }
        doc->setDefaultFont(f);
        doc->setDocumentLayout(new QPlainTextDocumentLayout(doc));
        doc->setPlainText(shown);
        out.kind = PreparedText::Kind::plain;
    }
    doc->moveToThread(target);
    out.document = doc;
    return out;
}

// The picture decoded in a worker thread.
QImage decodeImage(const QByteArray& bytes) {
    return ImageDecoder::decode(bytes);
}

// Streams `source` into `target` through a QSaveFile: the file appears only
// complete, after the transfer ended with status 200 and the data was
// committed; on any failure nothing is left behind.
QCoro::Task<void> saveUrlToFile(QString source, QString target) {
    const QUrl url(source);
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        throw AppError(QStringLiteral("Dirección de descarga no admitida"));
    auto file = std::make_shared<QSaveFile>(target);
    if (!file->open(QIODevice::WriteOnly))
        throw AppError(QStringLiteral("No se pudo crear el archivo: %1").arg(file->errorString()));
    QNetworkRequest request(url);
    // Aborted when nothing arrives for a minute.
    request.setTransferTimeout(60000);
    QNetworkReply* reply = ApiFileService::instance().plainHttp().get(request);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> guard(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    auto writeFailed = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, file, writeFailed] {
        if (*writeFailed) return;
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) return;
        const QByteArray chunk = reply->readAll();
        if (file->write(chunk) != chunk.size()) {
            *writeFailed = true;
            reply->abort();
        }
    });
    co_await reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (*writeFailed) {
        file->cancelWriting();
        throw AppError(QStringLiteral("No se pudo escribir el archivo: %1").arg(file->errorString()));
    }
    if (status == 0) {
        file->cancelWriting();
        throw AppError(reply->errorString());
    }
    if (status != 200) {
        file->cancelWriting();
        throw AppError(QStringLiteral("Error al descargar: %1").arg(status));
    }
    const QByteArray rest = reply->readAll();
    if (reply->error() != QNetworkReply::NoError || file->write(rest) != rest.size()) {
        const QString why =
            reply->error() != QNetworkReply::NoError ? reply->errorString() : file->errorString();
        file->cancelWriting();
        throw AppError(why);
    }
    if (!file->commit())
        throw AppError(QStringLiteral("No se pudo guardar el archivo: %1").arg(file->errorString()));
}

// Keeps a child centred at an aspect ratio inside the widget.
class AspectBox : public QWidget {
public:
    explicit AspectBox(QWidget* parent = nullptr)
        : QWidget(parent) {}
    void setChild(QWidget* child) {
        _child = child;
        child->setParent(this);
        _place();
    }
    void setAspect(QSize size) {
        if (size.isEmpty()) return;
        _aspect = double(size.width()) / size.height();
        _place();
    }

protected:
    void resizeEvent(QResizeEvent*) override { _place(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
    }

private:
    void _place() {
        if (!_child) return;
        QSize s(width(), int(width() / _aspect));
        if (s.height() > height()) s = QSize(int(height() * _aspect), height());
        _child->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
    }
    QPointer<QWidget> _child;
    double _aspect = 16.0 / 9.0;
};

// The bytes of a file a row names. Rows come from other users: only http(s)
// addresses are fetched, never a local or other kind of address.
QCoro::Task<Outcome<QByteArray>> fetchRowFile(QString address) {
    if (!ImageDecoder::isFetchable(address)) {
        const AppError refused(QString::fromUtf8("Dirección de archivo no admitida"));
        co_return Outcome<QByteArray>::failed(std::make_exception_ptr(refused));
    }
    co_return co_await attempt(loadS3FileBytes(address));
}

} // namespace

// ---------------------------------------------------------------- picture

ZoomableImageView::ZoomableImageView(QImage image, QWidget* parent)
    : QWidget(parent)
    , _image(std::move(image)) {
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(100, 100);
    grabGesture(Qt::PinchGesture);
    setCursor(Qt::OpenHandCursor);
}

void ZoomableImageView::setZoom(double zoom) {
    const double z = qBound(FileViewerView::kMinZoom, zoom, FileViewerView::kMaxZoom);
    if (qFuzzyCompare(z, _zoom)) return;
    _zoom = z;
    _clampPan();
    update();
    emit zoomChanged(_zoom);
}

void ZoomableImageView::resetZoom() {
    _pan = {};
    _zoom = 0; // forces the change below
    setZoom(1.0);
}

QRectF ZoomableImageView::pictureRect() const {
    if (_image.isNull() || width() <= 0 || height() <= 0) return {};
    const QSizeF own = _image.deviceIndependentSize();
    const double fit = qMin(width() / own.width(), height() / own.height());
    const QSizeF shown = own * fit * _zoom;
    const QPointF topLeft((width() - shown.width()) / 2 + _pan.x(),
                          (height() - shown.height()) / 2 + _pan.y());
    return {topLeft, shown};
}

void ZoomableImageView::_clampPan() {
    const QRectF r = pictureRect().translated(-_pan);
    const double maxX = qMax(0.0, (r.width() - width()) / 2);
    const double maxY = qMax(0.0, (r.height() - height()) / 2);
    _pan = QPointF(qBound(-maxX, _pan.x(), maxX), qBound(-maxY, _pan.y(), maxY));
}

bool ZoomableImageView::event(QEvent* event) {
    if (event->type() == QEvent::Gesture) {
        auto* ge = static_cast<QGestureEvent*>(event);
        if (auto* pinch = static_cast<QPinchGesture*>(ge->gesture(Qt::PinchGesture))) {
            if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged) zoomBy(pinch->scaleFactor());
            ge->accept(pinch);
            return true;
        }
    }
    if (event->type() == QEvent::NativeGesture) {
        auto* ng = static_cast<QNativeGestureEvent*>(event);
        if (ng->gestureType() == Qt::ZoomNativeGesture) {
            zoomBy(1.0 + ng->value());
            return true;
        }
    }
    if (event->type() == QEvent::Resize) _clampPan();
    return QWidget::event(event);
}

void ZoomableImageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawImage(pictureRect(), _image);
}

void ZoomableImageView::wheelEvent(QWheelEvent* event) {
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0) zoomBy(std::pow(1.15, steps));
    event->accept();
}

void ZoomableImageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        _dragging = true;
        _dragFrom = event->position();
        setCursor(Qt::ClosedHandCursor);
    }
    setFocus(Qt::MouseFocusReason);
}

void ZoomableImageView::mouseMoveEvent(QMouseEvent* event) {
    if (!_dragging) return;
    _pan += event->position() - _dragFrom;
    _dragFrom = event->position();
    _clampPan();
    update();
}

void ZoomableImageView::mouseReleaseEvent(QMouseEvent*) {
    _dragging = false;
    setCursor(Qt::OpenHandCursor);
}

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
    setFocusPolicy(Qt::StrongFocus);

    auto shortcut = [this](const QKeySequence& keys, std::function<void()> action) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, [action] { action(); });
    };
    shortcut(QKeySequence(Qt::Key_Escape), [this] {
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

    _prepareAccessUrl();
}

FileViewerView::~FileViewerView() {
    // The viewers delete their own widgets: they go before this page's children.
    _flushRetired();
    _pdf.reset();
    _playback.reset();
    _web.reset();
}

void FileViewerView::setFile(const QString& fileAddress, const QString& fileName) {
    if (fileAddress == _fileAddress && fileName == _fileName) return;
    const bool addressChanged = fileAddress != _fileAddress;
    _fileAddress = fileAddress;
    _fileName = fileName;
    _scaffold->setTitle(fileName);
    if (addressChanged) _prepareAccessUrl();
}

QPlainTextEdit* FileViewerView::textView() const {
    return _textView;
}
QTextBrowser* FileViewerView::markdownView() const {
    return _markdownView;
}
ZoomableImageView* FileViewerView::imageView() const {
    return _imageView;
}
AppIconButton* FileViewerView::playPauseButton() const {
    return _playButton;
}
QSlider* FileViewerView::positionSlider() const {
    return _positionSlider;
}
QSlider* FileViewerView::volumeSlider() const {
    return _volumeSlider;
}
AppText* FileViewerView::pdfPageLabel() const {
    return _pdfPageLabel;
}
QWidget* FileViewerView::webArea() const {
    return _webArea;
}

QString FileViewerView::accessUrl() const {
    return _accessUrl.value_or(_fileAddress);
}

QStringList FileViewerView::messageTexts() const {
    QStringList out;
    if (!_content) return out;
    if (auto* own = qobject_cast<AppText*>(_content.data());
        own && own->objectName() == QLatin1String("messageText"))
        out << own->text();
    for (AppText* t : _content->findChildren<AppText*>())
        if (t->objectName() == QLatin1String("messageText")) out << t->text();
    return out;
}

// ---------------------------------------------------------------- content frame

void FileViewerView::_retireViewer(std::shared_ptr<void> viewer, QWidget* holder) {
    if (holder) {
        holder->hide();
        if (_content == holder) {
            _body->removeWidget(holder);
            _content = nullptr;
        }
    }
    _retired.push_back({std::move(viewer), QPointer<QWidget>(holder)});
    QTimer::singleShot(0, this, [this] { _flushRetired(); });
}

void FileViewerView::_flushRetired() {
    std::vector<Retired> retired;
    retired.swap(_retired);
    for (Retired& r : retired) {
        r.viewer.reset();
        delete r.holder.data();
    }
}

void FileViewerView::_releaseViewers() {
    if (_pdf && _pdf->widget()) _pdf->widget()->hide();
    if (_pdf || _pdfPage) _retireViewer(std::shared_ptr<PdfDocumentView>(_pdf.release()), _pdfPage);
    _pdfPage = nullptr;
    if (_playback) {
        if (QWidget* w = _playback->videoWidget()) w->hide();
        _playback->pause();
    }
    if (_playback || _mediaPage)
        _retireViewer(std::shared_ptr<MediaPlayback>(_playback.release()), _mediaPage);
    _mediaPage = nullptr;
    if (_web && _web->widget()) _web->widget()->hide();
    if (_web || _streamPage) _retireViewer(std::shared_ptr<EmbeddedWebPage>(_web.release()), _streamPage);
    _streamPage = nullptr;
    _webArea = nullptr;
    _webReady = false;
}

void FileViewerView::_setContent(QWidget* content, const QString& state) {
    if (_content && _content != content) {
        QWidget* old = _content;
        // A viewer's page goes with its viewer, the viewer first.
        if (old == _pdfPage || old == _mediaPage || old == _streamPage) _releaseViewers();
        if (_content) {
            _body->removeWidget(old);
            old->hide();
            old->deleteLater();
        }
    }
    if (_content != content) {
        _content = content;
        _body->addWidget(content, 1);
        content->show();
    }
    _state = state;
    const bool fromCopy = _localCopy.has_value() || FileCacheService::instance().isCachedCopy(_fileAddress);
    _offlineNote->setMessage(fromCopy ? std::optional<QString>(QStringLiteral("Sin conexión: copia guardada"))
                                      : std::nullopt);
    emit contentChanged(state);
}

QString FileViewerView::offlineNote() const {
    return _offlineNote->message().value_or(QString());
}

void FileViewerView::_showLoading(const QString& text, const QString& state) {
    _setContent(new AppLoadingView(text), state);
}

QWidget* FileViewerView::_messageView(int icon, const QColor& iconColor, int iconSize, const QString& title,
                                      const QString& detail, const QList<QWidget*>& buttons) {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget;
    inner->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    const AppColors colors = AppColors::of(this);
    auto* iconLabel = new QLabel;
    iconLabel->setAlignment(Qt::AlignCenter);
    iconLabel->setPixmap(
        AppIcon(AppIconKind(icon))
            .pixmap(iconSize, iconColor.isValid() ? iconColor : colors.textSecondary, devicePixelRatioF()));
    iconLabel->setAccessibleName(title);
    column->addWidget(iconLabel);
    auto* titleText = new AppText(title, AppTextStyle::body);
    titleText->setObjectName(QStringLiteral("messageText"));
    QFont tf = titleText->font();
    tf.setPointSizeF(pt(18));
    tf.setBold(true);
    titleText->setFont(tf);
    titleText->setAlignment(Qt::AlignCenter);
    titleText->setWordWrap(true);
    column->addWidget(titleText);
    if (!detail.isEmpty()) {
        auto* detailText = new AppText(detail, AppTextStyle::body);
        detailText->setObjectName(QStringLiteral("messageText"));
        detailText->setColorRole(AppText::secondary());
        detailText->setAlignment(Qt::AlignCenter);
        detailText->setWordWrap(true);
        detailText->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(detailText);
    }
    if (!buttons.isEmpty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        row->addStretch(1);
        for (QWidget* b : buttons)
            row->addWidget(b);
        row->addStretch(1);
        column->addSpacing(4);
        column->addLayout(row);
    }
    column->addStretch(1);
    scroll->setWidget(inner);
    return scroll;
}

QWidget* FileViewerView::_openInBrowserButton() {
    return new AppButton(
        QStringLiteral("Abrir en navegador"), [this] { openAccessUrlExternally(); },
        AppIcon(AppIconKind::openInNew), AppButtonVariant::secondary);
}

void FileViewerView::_showFallback() {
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
    _setContent(_messageView(int(icon), {}, 64, _fileName,
                             QStringLiteral("Visualización no disponible para este tipo de archivo"),
                             {_openInBrowserButton()}),
                QStringLiteral("fallback"));
}

// ---------------------------------------------------------------- opening

void FileViewerView::_prepareAccessUrl() {
    ++_generation;
    _releaseViewers();
    _preparing = true;
    _accessUrl.reset();
    _localCopy.reset();
    _textLoading = false;
    _currentVideoId.clear();
    _mainFrameLoaded = false;
    _webViewFailed = false;
    _kind = FileViewerRules::_getFileType(_fileAddress, _fileName);
    _openButton->hide();
    _downloadButton->hide();
    _showLoading(QStringLiteral("Preparando acceso al archivo..."), QStringLiteral("preparing"));
    startDetached(_prepare(QPointer<FileViewerView>(this), _fileAddress, _generation),
                  QStringLiteral("preparar archivo"));
}

QCoro::Task<void> FileViewerView::_prepare(QPointer<FileViewerView> self, QString address, int generation) {
    QString access = address;
    bool resolved = true;
    QCoro::Task<QString> resolving = resolveS3Url(address);
    try {
        access = co_await std::move(resolving);
    } catch (...) {
        // A failure to get a displayable address falls back to the file address.
        access = address;
        resolved = false;
    }
    if (!self || self->_generation != generation) co_return;
    self->_accessUrl = access;
    // Without a displayable address a player can still read the copy kept
    // for offline use (the other views load through the cache themselves).
    if (!resolved && self->_kind == FileType::multimedia && !FileViewerRules::_isStreamingVideo(address))
        self->_localCopy = FileCacheService::instance().copyPath(address);
    self->_preparing = false;
    self->_openButton->show();
    self->_downloadButton->show();
    self->_initContentAfterUrlReady();
}

void FileViewerView::_initContentAfterUrlReady() {
    Log::line(QStringLiteral("📂 Visor de archivos: %1 (tipo: %2)").arg(_fileName, kindName(_kind)));
    switch (_kind) {
    case FileType::image:
        _loadImageBytes();
        return;
    case FileType::document:
        if (FileViewerRules::isPdf(_fileAddress, _fileName))
            _loadPdf();
        else
            _loadTextFile();
        return;
    case FileType::text:
        _loadTextFile();
        return;
    case FileType::multimedia: {
        if (FileViewerRules::_isStreamingVideo(_fileAddress)) {
            _showStreamingView();
            return;
        }
        const QString extension = FileViewerRules::_extensionOf(_fileAddress, _fileName);
        if (FileViewerRules::isAudioExtension(extension)) {
            _initializeVideo(false);
            return;
        }
        if (FileViewerRules::isVideoExtension(extension) ||
            _fileAddress.toLower().contains(QLatin1String("/multimedia/"))) {
            _initializeVideo(true);
            return;
        }
        Log::line(QStringLiteral("⚠️ Multimedia no reconocido, usando fallback"));
        _showFallback();
        return;
    }
    case FileType::other:
        _showFallback();
        return;
    }
}

// ---------------------------------------------------------------- picture

void FileViewerView::_loadImageBytes() {
    _showLoading(QString());
    startDetached(_fetchImage(QPointer<FileViewerView>(this), _fileAddress, _generation),
                  QStringLiteral("cargar imagen"));
}

QCoro::Task<void> FileViewerView::_fetchImage(QPointer<FileViewerView> self, QString address,
                                              int generation) {
    Outcome<QByteArray> fetched = co_await fetchRowFile(address);
    std::exception_ptr failure = fetched.failure();
    QImage image;
    if (fetched.ok()) {
        QFuture<QImage> decoding = QtConcurrent::run(decodeImage, fetched.take());
        image = co_await decoding;
        if (image.isNull())
            failure = std::make_exception_ptr(AppError(QStringLiteral("El archivo no es una imagen válida")));
    }
    if (!self || self->_generation != generation) co_return;
    if (failure) {
        const AppColors colors = AppColors::of(self);
        self->_setContent(self->_messageView(int(AppIconKind::errorCircle), colors.danger, 64,
                                             QStringLiteral("Error al cargar la imagen"), errorText(failure),
                                             {self->_openInBrowserButton()}),
                          QStringLiteral("imageError"));
        co_return;
    }
    auto* view = new ZoomableImageView(image);
    view->setAccessibleName(QStringLiteral("Imagen: %1").arg(self->_fileName));
    self->_imageView = view;
    self->_setContent(view, QStringLiteral("image"));
}

// ---------------------------------------------------------------- PDF

void FileViewerView::_loadPdf() {
    if (!PluginRegistry::instance().get<PdfViewer>()) {
        _showFallback();
        return;
    }
    _showLoading(QStringLiteral("Cargando PDF..."));
    startDetached(_fetchPdf(QPointer<FileViewerView>(this), _fileAddress, _generation),
                  QStringLiteral("cargar PDF"));
}

QCoro::Task<void> FileViewerView::_fetchPdf(QPointer<FileViewerView> self, QString address, int generation) {
    Outcome<QByteArray> fetched = co_await fetchRowFile(address);
    const std::exception_ptr failure = fetched.failure();
    const QByteArray bytes = fetched.ok() ? fetched.take() : QByteArray();
    if (!self || self->_generation != generation) co_return;
    FileViewerView* page = self;
    auto showError = [page](const QString& error) {
        AppSnackBar::show(page, QStringLiteral("Error al cargar PDF: %1").arg(error),
                          AppColors::of(page).danger);
        page->_releaseViewers();
        page->_setContent(page->_messageView(int(AppIconKind::errorCircle), AppColors::of(page).danger, 64,
                                             QStringLiteral("Error al cargar PDF"), error,
                                             {page->_openInBrowserButton()}),
                          QStringLiteral("pdfError"));
    };
    if (failure) {
        showError(errorText(failure));
        co_return;
    }
    auto viewer = PluginRegistry::instance().get<PdfViewer>();
    // Held by the page, hidden, until the document is loaded.
    auto* pdfPage = new QWidget(page);
    pdfPage->hide();
    auto* column = new QVBoxLayout(pdfPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    std::unique_ptr<PdfDocumentView> view = viewer ? viewer->createView(pdfPage) : nullptr;
    if (!view || !view->widget()) {
        delete pdfPage;
        page->_showFallback();
        co_return;
    }
    // The bar: pages and zoom.
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    page->_pdfPrevious =
        new AppIconButton(AppIcon(AppIconKind::chevronLeft), QStringLiteral("Página anterior"),
                          [page] { page->previousPage(); });
    page->_pdfPageLabel = new AppText(QString(), AppTextStyle::body);
    page->_pdfNext = new AppIconButton(AppIcon(AppIconKind::chevronRight), QStringLiteral("Página siguiente"),
                                       [page] { page->nextPage(); });
    row->addWidget(page->_pdfPrevious);
    row->addWidget(page->_pdfPageLabel);
    row->addWidget(page->_pdfNext);
    row->addStretch(1);
    row->addWidget(new AppIconButton(AppIcon(AppIconKind::zoomOut), QStringLiteral("Alejar"),
                                     [page] { page->zoomOut(); }));
    page->_pdfZoomLabel = new AppText(QString(), AppTextStyle::small);
    page->_pdfZoomLabel->setColorRole(AppText::secondary());
    row->addWidget(page->_pdfZoomLabel);
    row->addWidget(new AppIconButton(AppIcon(AppIconKind::zoomIn), QStringLiteral("Acercar"),
                                     [page] { page->zoomIn(); }));
    row->addWidget(new AppIconButton(AppIcon(AppIconKind::arrowUpDown), QStringLiteral("Ajustar al ancho"),
                                     [page] { page->resetZoom(); }));
    column->addWidget(bar);
    view->widget()->setAccessibleName(QStringLiteral("Documento PDF: %1").arg(page->_fileName));
    column->addWidget(view->widget(), 1);

    PdfDocumentView* raw = view.get();
    page->_pdf = std::move(view);
    page->_pdfPage = pdfPage;
    QPointer<FileViewerView> guard(page);
    raw->onLoaded = [guard, raw] {
        if (!guard || guard->_pdf.get() != raw) return;
        guard->_setContent(guard->_pdfPage, QStringLiteral("pdf"));
        guard->_refreshPdfBar();
    };
    raw->onFailed = [guard, raw, showError](const QString& error) {
        if (!guard || guard->_pdf.get() != raw) return;
        showError(error);
    };
    raw->onCurrentPageChanged = [guard, raw](int) {
        if (guard && guard->_pdf.get() == raw) guard->_refreshPdfBar();
    };
    raw->loadBytes(bytes);
}

void FileViewerView::_refreshPdfBar() {
    if (!_pdf || !_pdfPageLabel) return;
    const int count = _pdf->pageCount();
    const int current = _pdf->currentPage() + 1;
    _pdfPageLabel->setText(QStringLiteral("Página %1 de %2").arg(qMin(current, qMax(count, 1))).arg(count));
    _pdfPrevious->setEnabled(current > 1);
    _pdfNext->setEnabled(current < count);
    _pdfZoomLabel->setText(QStringLiteral("%1 %").arg(qRound(_pdf->zoom() * 100)));
}

void FileViewerView::nextPage() {
    if (!_pdf || _state != QLatin1String("pdf")) return;
    if (_pdf->currentPage() + 1 < _pdf->pageCount()) _pdf->goToPage(_pdf->currentPage() + 1);
    _refreshPdfBar();
}

void FileViewerView::previousPage() {
    if (!_pdf || _state != QLatin1String("pdf")) return;
    if (_pdf->currentPage() > 0) _pdf->goToPage(_pdf->currentPage() - 1);
    _refreshPdfBar();
}

// ---------------------------------------------------------------- zoom

double FileViewerView::zoom() const {
    if (_imageView && _state == QLatin1String("image")) return _imageView->zoom();
    if (_pdf && _state == QLatin1String("pdf")) return _pdf->zoom();
    return 1.0;
}

void FileViewerView::zoomIn() {
    if (_imageView && _state == QLatin1String("image")) _imageView->zoomBy(1.25);
    if (_pdf && _state == QLatin1String("pdf")) {
        _pdf->setZoom(qBound(kMinZoom, _pdf->zoom() * 1.25, kMaxZoom));
        _refreshPdfBar();
    }
}

void FileViewerView::zoomOut() {
    if (_imageView && _state == QLatin1String("image")) _imageView->zoomBy(1 / 1.25);
    if (_pdf && _state == QLatin1String("pdf")) {
        _pdf->setZoom(qBound(kMinZoom, _pdf->zoom() / 1.25, kMaxZoom));
        _refreshPdfBar();
    }
}

void FileViewerView::resetZoom() {
    if (_imageView && _state == QLatin1String("image")) _imageView->resetZoom();
    if (_pdf && _state == QLatin1String("pdf")) {
        _pdf->fitWidth();
        _refreshPdfBar();
    }
}

bool FileViewerView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    QWidget* page = _web ? _web->widget() : nullptr;
    auto* target = qobject_cast<QWidget*>(watched);
    if (key->key() != Qt::Key_Escape || !page || !target || (target != page && !page->isAncestorOf(target)))
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (AppPageStack* stack = AppPageStack::of(this); stack && stack->canPopFrom(this)) stack->popPage(this);
    return true;
}

void FileViewerView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomIn();
        return;
    case Qt::Key_Minus:
        zoomOut();
        return;
    case Qt::Key_Space:
        if (_playback) {
            togglePlayback();
            return;
        }
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (_playback && _state == QLatin1String(_audioOnly ? "audio" : "video")) {
            const qint64 step = event->key() == Qt::Key_Left ? -5000 : 5000;
            _playback->seek(
                qBound<qint64>(0, _playback->position() + step, qMax<qint64>(0, _playback->duration())));
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------- text

void FileViewerView::_loadTextFile() {
    if (_textLoading) return;
    _textLoading = true;
    _showLoading(QStringLiteral("Cargando archivo de texto..."));
    startDetached(_fetchText(QPointer<FileViewerView>(this), _fileAddress, _generation),
                  QStringLiteral("cargar texto"));
}

QCoro::Task<void> FileViewerView::_fetchText(QPointer<FileViewerView> self, QString address, int generation) {
    Outcome<QByteArray> fetched = co_await fetchRowFile(address);
    const std::exception_ptr failure = fetched.failure();
    const QByteArray bytes = fetched.ok() ? fetched.take() : QByteArray();
    if (!self || self->_generation != generation) co_return;
    if (failure) {
        self->_textLoading = false;
        const AppColors colors = AppColors::of(self);
        self->_setContent(self->_messageView(int(AppIconKind::errorCircle), colors.danger, 64,
                                             QStringLiteral("Error al cargar el archivo"), errorText(failure),
                                             {self->_openInBrowserButton()}),
                          QStringLiteral("textError"));
        co_return;
    }
    const QString name = self->_fileName;
    const bool word = FileViewerRules::isWord(address, name);
    const bool markdown = FileViewerRules::_isMarkdown(address, name);
    const bool rtf = FileViewerRules::isRtf(address, name);
    TextStyle style;
    style.colors = AppColors::of(self);
    style.font = self->font();
    style.monospace = FileViewerRules::isMonospaceText(address);
    QThread* uiThread = self->thread();
    // Decoding and laying out a document of several MB happens off the interface thread.
    QFuture<PreparedText> preparing =
        QtConcurrent::run(prepareText, bytes, word, markdown, rtf, style, uiThread);
    const PreparedText prepared = co_await preparing;
    std::unique_ptr<QTextDocument> document(prepared.document);
    if (!self || self->_generation != generation) co_return;
    self->_textLoading = false;
    FileViewerView* page = self;
    const AppColors colors = AppColors::of(page);
    const QColor orange(0xFF, 0x95, 0x00);
    auto downloadButton = [page] {
        return new AppButton(
            QStringLiteral("Descargar"), [page] { page->download(); }, AppIcon(AppIconKind::download));
    };
    auto externalButton = [page] {
        return new AppButton(
            QStringLiteral("Abrir externamente"), [page] { page->openAccessUrlExternally(); },
            AppIcon(AppIconKind::openInNew), AppButtonVariant::secondary);
    };
    switch (prepared.kind) {
    case PreparedText::Kind::empty: {
        auto* empty = new AppText(QStringLiteral("No hay contenido para mostrar"), AppTextStyle::body);
        empty->setObjectName(QStringLiteral("messageText"));
        empty->setColorRole(AppText::secondary());
        empty->setAlignment(Qt::AlignCenter);
        page->_setContent(empty, QStringLiteral("empty"));
        break;
    }
    case PreparedText::Kind::word:
        page->_setContent(
            page->_messageView(
                int(AppIconKind::document), orange, 64, QStringLiteral("Archivo de Word"),
                QStringLiteral("Los archivos .doc y .docx no se pueden visualizar directamente en la "
                               "app. Puedes descargarlo o abrirlo en una aplicación externa."),
                {downloadButton(), externalButton()}),
            QStringLiteral("word"));
        break;
    case PreparedText::Kind::rtfMessage:
        page->_setContent(
            page->_messageView(
                int(AppIconKind::document), orange, 64, QStringLiteral("Archivo RTF"),
                QStringLiteral("No se pudo extraer el texto del archivo RTF. Puedes descargarlo o "
                               "abrirlo en una aplicación externa."),
                {downloadButton(), externalButton()}),
            QStringLiteral("rtf"));
        break;
    case PreparedText::Kind::markdown: {
        auto* view = new QTextBrowser;
        view->setFrameShape(QFrame::NoFrame);
        view->setOpenLinks(false);
        view->setOpenExternalLinks(false);
        view->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        view->setAccessibleName(page->_fileName.isEmpty() ? QStringLiteral("Documento") : page->_fileName);
        QTextDocument* doc = document.release();
        doc->setParent(view);
        view->setDocument(doc);
        QPalette pal = view->palette();
        pal.setColor(QPalette::Base, colors.background);
        pal.setColor(QPalette::Text, colors.textPrimary);
        view->setPalette(pal);
        QObject::connect(view, &QTextBrowser::anchorClicked, page, [page](const QUrl& link) {
            page->_launchExternal(link.toString(QUrl::FullyEncoded));
        });
        page->_markdownView = view;
        page->_setContent(view, QStringLiteral("markdown"));
        break;
    }
    case PreparedText::Kind::plain: {
        auto* view = new QPlainTextEdit;
        view->setFrameShape(QFrame::NoFrame);
        view->setReadOnly(true);
        view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        view->setAccessibleName(page->_fileName.isEmpty() ? QStringLiteral("Texto") : page->_fileName);
        QTextDocument* doc = document.release();
        doc->setParent(view);
        view->setDocument(doc);
        QPalette pal = view->palette();
        pal.setColor(QPalette::Base, colors.background);
        pal.setColor(QPalette::Text, colors.textPrimary);
        view->setPalette(pal);
        page->_textView = view;
        page->_setContent(view, QStringLiteral("text"));
        break;
    }
    }
}

// ---------------------------------------------------------------- video and sound

void FileViewerView::_initializeVideo(bool withVideo) {
    _audioOnly = !withVideo;
    auto player = PluginRegistry::instance().get<VideoPlayer>();
    if (!player) {
        _showFallback();
        return;
    }
    const QString source = _localCopy ? QUrl::fromLocalFile(*_localCopy).toString() : accessUrl();
    // Addresses from rows are only fetched over http(s); the kept copy is ours.
    if (!_localCopy && !ImageDecoder::isFetchable(source)) {
        const QString title = withVideo ? QStringLiteral("Error al cargar el video")
                                        : QStringLiteral("Error al cargar el audio");
        _setContent(_messageView(int(AppIconKind::errorCircle), AppColors::of(this).danger, 64, title,
                                 QStringLiteral("Dirección de archivo no admitida"),
                                 {_openInBrowserButton()}),
                    withVideo ? QStringLiteral("videoError") : QStringLiteral("audioError"));
        return;
    }
    // Held by the page, hidden, until the media is ready.
    auto* mediaPage = new QWidget(this);
    mediaPage->hide();
    std::unique_ptr<MediaPlayback> playback = player->createPlayback(mediaPage, withVideo);
    if (!playback || (withVideo && !playback->videoWidget())) {
        delete mediaPage;
        _showFallback();
        return;
    }
    auto* column = new QVBoxLayout(mediaPage);
    const AppColors colors = AppColors::of(this);
    if (withVideo) {
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* box = new AspectBox;
        playback->videoWidget()->setAccessibleName(QStringLiteral("Video: %1").arg(_fileName));
        box->setChild(playback->videoWidget());
        _videoBox = box;
        column->addWidget(box, 1);
        column->addWidget(_buildMediaControls(false));
    } else {
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(12);
        column->addStretch(1);
        auto* icon = new QLabel;
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(AppIcon(AppIconKind::audio).pixmap(80, accentOf(this), devicePixelRatioF()));
        icon->setAccessibleName(QStringLiteral("Audio"));
        column->addWidget(icon);
        auto* title = new AppText(_fileName, AppTextStyle::body);
        title->setObjectName(QStringLiteral("messageText"));
        QFont tf = title->font();
        tf.setPointSizeF(pt(18));
        tf.setBold(true);
        title->setFont(tf);
        title->setAlignment(Qt::AlignCenter);
        title->setWordWrap(true);
        column->addWidget(title);
        auto* controls = _buildMediaControls(false);
        controls->setMaximumWidth(640);
        column->addWidget(controls, 0, Qt::AlignHCenter);
        auto* external = new AppButton(
            QStringLiteral("Reproducir en reproductor externo"), [this] { openAccessUrlExternally(); },
            AppIcon(AppIconKind::openInNew), AppButtonVariant::secondary);
        column->addWidget(external, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    Q_UNUSED(colors);
    MediaPlayback* raw = playback.get();
    _playback = std::move(playback);
    _mediaPage = mediaPage;
    QPointer<FileViewerView> guard(this);
    auto mine = [guard, raw] { return guard && guard->_playback.get() == raw; };
    raw->onReady = [guard, mine] {
        if (!mine()) return;
        guard->_setContent(guard->_mediaPage,
                           guard->_audioOnly ? QStringLiteral("audio") : QStringLiteral("video"));
        guard->_refreshMediaControls();
    };
    raw->onFailed = [guard, mine, withVideo](const QString& error) {
        if (!mine()) return;
        const QString title = withVideo ? QStringLiteral("Error al cargar el video")
                                        : QStringLiteral("Error al cargar el audio");
        const QString detail = withVideo ? QStringLiteral("Error al cargar el video: %1").arg(error)
                                         : QStringLiteral("Error al cargar el audio: %1").arg(error);
        guard->_releaseViewers();
        guard->_setContent(guard->_messageView(int(AppIconKind::errorCircle), AppColors::of(guard).danger, 64,
                                               title, detail, {guard->_openInBrowserButton()}),
                           withVideo ? QStringLiteral("videoError") : QStringLiteral("audioError"));
    };
    raw->onPositionChanged = [guard, mine](qint64) {
        if (mine()) guard->_refreshMediaControls();
    };
    raw->onDurationChanged = [guard, mine](qint64) {
        if (mine()) guard->_refreshMediaControls();
    };
    raw->onPlayingChanged = [guard, mine](bool) {
        if (mine()) guard->_refreshMediaControls();
    };
    raw->onEnded = [guard, mine] {
        if (mine()) guard->_refreshMediaControls();
    };
    raw->onVideoSizeChanged = [guard, mine](QSize size) {
        if (mine() && guard->_videoBox) static_cast<AspectBox*>(guard->_videoBox.data())->setAspect(size);
    };
    _showLoading(withVideo ? QStringLiteral("Cargando video...") : QStringLiteral("Cargando audio..."));
    raw->setSource(QUrl(source));
}

QWidget* FileViewerView::_buildMediaControls(bool enabled) {
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("mediaControls"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    _playButton = new AppIconButton(
        AppIcon(AppIconKind::play), QStringLiteral("Reproducir"), [this] { togglePlayback(); },
        accentOf(this), 22);
    row->addWidget(_playButton);
    _positionSlider = new QSlider(Qt::Horizontal);
    _positionSlider->setAccessibleName(QStringLiteral("Posición"));
    _positionSlider->setRange(0, 0);
    _positionSlider->setSingleStep(5000);
    _positionSlider->setPageStep(30000);
    connect(_positionSlider, &QSlider::sliderMoved, this, [this](int value) {
        if (_playback) _playback->seek(value);
    });
    connect(_positionSlider, &QSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderMove || !_playback) return;
        // Keys and clicks on the groove: the slider's value is already the target.
        QTimer::singleShot(0, this, [this] {
            if (_playback && _positionSlider) _playback->seek(_positionSlider->value());
        });
    });
    row->addWidget(_positionSlider, 1);
    _timeLabel = new AppText(QStringLiteral("0:00 / 0:00"), AppTextStyle::small);
    _timeLabel->setColorRole(AppText::secondary());
    row->addWidget(_timeLabel);
    _muteButton = new AppIconButton(AppIcon(AppIconKind::volume), QStringLiteral("Silenciar"), [this] {
        if (!_playback) return;
        if (_playback->volume() > 0) {
            _volumeBeforeMute = _playback->volume();
            _playback->setVolume(0);
        } else {
            _playback->setVolume(_volumeBeforeMute > 0 ? _volumeBeforeMute : 1.0f);
        }
        _refreshMediaControls();
    });
    row->addWidget(_muteButton);
    _volumeSlider = new QSlider(Qt::Horizontal);
    _volumeSlider->setAccessibleName(QStringLiteral("Volumen"));
    _volumeSlider->setRange(0, 100);
    _volumeSlider->setValue(100);
    _volumeSlider->setFixedWidth(100);
    connect(_volumeSlider, &QSlider::valueChanged, this, [this](int value) {
        if (_playback && qRound(_playback->volume() * 100) != value) _playback->setVolume(value / 100.0f);
        if (_muteButton) {
            _muteButton->setAppIcon(AppIcon(value == 0 ? AppIconKind::volumeOff : AppIconKind::volume));
            _muteButton->setTooltipText(value == 0 ? QStringLiteral("Activar sonido")
                                                   : QStringLiteral("Silenciar"));
        }
    });
    row->addWidget(_volumeSlider);
    bar->setEnabled(enabled);
    return bar;
}

void FileViewerView::_refreshMediaControls() {
    if (!_playback || !_playButton) return;
    if (QWidget* bar = _playButton->parentWidget()) bar->setEnabled(true);
    const bool playing = _playback->isPlaying();
    _playButton->setAppIcon(AppIcon(playing ? AppIconKind::pause : AppIconKind::play));
    _playButton->setTooltipText(playing ? QStringLiteral("Pausar") : QStringLiteral("Reproducir"));
    const qint64 duration = qMax<qint64>(0, _playback->duration());
    const qint64 position = qBound<qint64>(0, _playback->position(), qMax<qint64>(duration, 0));
    if (!_positionSlider->isSliderDown()) {
        const QSignalBlocker block(_positionSlider);
        _positionSlider->setRange(0, int(qMin<qint64>(duration, INT_MAX)));
        _positionSlider->setValue(int(qMin<qint64>(position, INT_MAX)));
    }
    _timeLabel->setText(QStringLiteral("%1 / %2").arg(formatTime(position), formatTime(duration)));
    const int volume = qRound(_playback->volume() * 100);
    if (_volumeSlider->value() != volume) _volumeSlider->setValue(volume);
}

void FileViewerView::togglePlayback() {
    if (!_playback) return;
    if (_playback->isPlaying())
        _playback->pause();
    else
        _playback->play();
    _refreshMediaControls();
}

// ---------------------------------------------------------------- streaming

void FileViewerView::_showStreamingView() {
    const QColor accent = accentOf(this);
    const QString videoId = FileViewerRules::isYouTubeLink(_fileAddress)
                                ? FileViewerRules::_extractYouTubeVideoId(_fileAddress)
                                : QString();
    auto externalButton = [this] {
        return new AppButton(
            QStringLiteral("Abrir externamente"), [this] { openAccessUrlExternally(); },
            AppIcon(AppIconKind::openInNew), AppButtonVariant::secondary);
    };
    if (videoId.isEmpty()) {
        _setContent(_messageView(int(AppIconKind::play), accent, 80, QStringLiteral("Video de Streaming"), {},
                                 {externalButton()}),
                    QStringLiteral("streaming"));
        return;
    }
    auto* page = new QWidget;
    _streamPage = page;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _webArea = new QWidget;
    auto* area = new QVBoxLayout(_webArea);
    area->setContentsMargins(16, 16, 16, 16);
    area->addWidget(new AppLoadingView(QStringLiteral("Cargando reproductor de video...")));
    column->addWidget(_webArea, 1);

    // The footer: what this is and the ways out.
    auto* footer = new QFrame;
    footer->setObjectName(QStringLiteral("streamingFooter"));
    const AppColors colors = AppColors::of(this);
    footer->setStyleSheet(QStringLiteral("#streamingFooter { background: %1; border-top-left-radius: 12px; "
                                         "border-top-right-radius: 12px; }")
                              .arg(colors.surface.name()));
    auto* fl = new QVBoxLayout(footer);
    fl->setContentsMargins(16, 12, 16, 12);
    fl->setSpacing(6);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(AppIcon(AppIconKind::play).pixmap(20, accent, devicePixelRatioF()));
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
    buttons->addWidget(new AppButton(
        QStringLiteral("Ver en YouTube"),
        [this, watch] { _launchExternal(watch.toString(QUrl::FullyEncoded)); }, AppIcon(AppIconKind::play),
        AppButtonVariant::destructive));
    buttons->addWidget(externalButton());
    buttons->addStretch(1);
    fl->addLayout(buttons);
    column->addWidget(footer);
    _setContent(page, QStringLiteral("youtubeLoading"));

    if (!_webViewFailed && (!_web || _currentVideoId != videoId)) {
        Log::line(QStringLiteral("🔄 Inicializando/reinicializando WebView para video: %1 (anterior: %2)")
                      .arg(videoId, _currentVideoId.isEmpty() ? QStringLiteral("ninguno") : _currentVideoId));
        if (_currentVideoId != videoId) {
            _mainFrameLoaded = false;
            _currentVideoId = videoId;
        }
        const int generation = _generation;
        QTimer::singleShot(0, this, [this, videoId, generation] {
            if (_generation == generation) _setUpWebView(videoId);
        });
    }
}

void FileViewerView::_setUpWebView(QString videoId) {
    if (_webViewFailed || !_webArea) return;
    auto showWebFallback = [this] {
        if (!_webArea) return;
        clearAppLayout(_webArea->layout());
        const QColor accent = accentOf(this);
        _webArea->layout()->addWidget(
            _messageView(int(AppIconKind::play), accent, 80, QStringLiteral("Video de Streaming"),
                         QStringLiteral("Visualización no disponible para este tipo de archivo"),
                         {_openInBrowserButton()}));
        _state = QStringLiteral("streaming");
        emit contentChanged(_state);
    };
    auto webView = PluginRegistry::instance().get<WebView>();
    std::unique_ptr<EmbeddedWebPage> web = webView ? webView->createPage(_webArea) : nullptr;
    if (!web || !web->widget()) {
        _webViewFailed = true;
        showWebFallback();
        return;
    }
    EmbeddedWebPage* raw = web.get();
    QPointer<FileViewerView> guard(this);
    auto mine = [guard, raw] { return guard && guard->_web.get() == raw; };
    raw->allowNavigation = [guard, mine](const QUrl& target, bool mainFrame) {
        if (!mine()) return false;
        if (!mainFrame) return true;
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
        if (ok) guard->_webLoaded = true;
        if (guard->_web && guard->_web->widget()) guard->_web->widget()->update();
    };
    // The player will not come: the same message as a link without a player, the footer stays.
    auto giveUp = [guard, mine, showWebFallback] {
        if (!mine()) return;
        guard->_webViewFailed = true;
        QWidget* widget = guard->_web->widget();
        if (widget) {
            widget->hide();
            if (guard->_webArea) guard->_webArea->layout()->removeWidget(widget);
        }
        guard->_retireViewer(std::shared_ptr<EmbeddedWebPage>(guard->_web.release()), nullptr);
        guard->_webReady = false;
        showWebFallback();
    };
    raw->onResourceError = [mine, giveUp](const QString& description, int code, const QString& domain,
                                          const QUrl& url) {
        if (!mine()) return;
        Log::line(QStringLiteral("❌ Error de recurso en WebView: %1 (código: %2, tipo: %3, URL: %4)")
                      .arg(description)
                      .arg(code)
                      .arg(domain, url.toString()));
        if (code != 0 && !domain.isEmpty()) giveUp();
    };
    // A page that has not loaded within its time limit is not waited for.
    _webLoaded = false;
    QTimer::singleShot(kWebLoadLimitMs, this, [guard, mine, giveUp] {
        if (!mine() || guard->_webLoaded) return;
        Log::line(QStringLiteral("⚠️ WebView: la página no cargó a tiempo"));
        giveUp();
    });
    _web = std::move(web);
    raw->widget()->setAccessibleName(QStringLiteral("Reproductor de YouTube"));
    auto* shadow = new QGraphicsDropShadowEffect;
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 60));
    raw->widget()->setGraphicsEffect(shadow);
    const QString html = FileViewerRules::_getYouTubeEmbedHtml(videoId);
    raw->setHtml(html, FileViewerRules::youTubeEmbedOrigin());
    if (!mine()) return;
    clearAppLayout(_webArea->layout());
    _webArea->layout()->addWidget(raw->widget());
    raw->widget()->show();
    _webReady = true;
    Log::line(QStringLiteral("🎥 HTML con iframe cargado para video ID: %1").arg(videoId));
    _state = QStringLiteral("youtube");
    emit contentChanged(_state);
}

// ---------------------------------------------------------------- outside

void FileViewerView::_launchExternal(const QString& address) {
    const QString target = !address.isEmpty() ? address : accessUrl();
    openExternalUrl(QUrl(target));
}

void FileViewerView::openAccessUrlExternally() {
    _launchExternal();
}

void FileViewerView::download() {
    startDetached(_downloadFile(QPointer<FileViewerView>(this)), QStringLiteral("descargar archivo"));
}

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
        target.clear();
    }
    if (!self || target.isEmpty()) co_return;

    AppSnackBarOptions progress;
    progress.message = QString::fromUtf8("Descargando archivo...");
    progress.showsProgress = true;
    progress.durationMs = 0;
    QPointer<AppSnackBar> bar = AppSnackBar::show(self, progress);
    const QString source = self->accessUrl();
    std::exception_ptr failure;
    QCoro::Task<void> saving = saveUrlToFile(source, target);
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
    AppSnackBar::show(self, QStringLiteral("✅ Archivo descargado: %1").arg(QFileInfo(target).fileName()),
                      AppColors::of(self).success, 3000);
}
