#include "TextDocuments.h"

#include "models/FileViewerRules.h"
#include "services/ImageDecoder.h"

#include <QFontDatabase>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QThread>

namespace {

qreal pt(qreal px) {
    return px * 0.75;
}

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

} // namespace

PreparedText prepareText(const QByteArray& bytes, TextKind kind, TextStyle style, QThread* target) {
    const bool word = kind.word, markdown = kind.markdown, rtf = kind.rtf;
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
