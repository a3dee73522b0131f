/*
 * Draws a label in a theme colour and, when a maximum number of lines is set, lays out and cuts
 * the text itself. With _maxLines at 0, measuring and painting are left to QLabel. Otherwise
 * sizeHint, heightForWidth and paintEvent work from the same limit, and for several lines from the
 * same layoutLines, so that the space asked for matches what is drawn. The colour comes from _role
 * and is worked out again when the appearance, the role or the parent changes.
 */
#include "AppText.h"

#include "theme/AppAppearance.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

namespace {
// Lays out `text` in at most `maxLines` lines of `width`; the last line gets
// an ellipsis when text is left over. Returns the lines to draw.
QStringList layoutLines(const QString& text, const QFont& font, int width, int maxLines) {
    QStringList lines;
    if (width <= 0) return {text};
    const QFontMetrics fm(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The line has no length until its width is set, so this must come before textLength is
        // read.
        line.setLineWidth(width);
        // The last allowed line takes all the remaining text, not just its own part, so elidedText
        // can tell whether anything is left over. With a limit of 2, the first line breaks
        // normally and the second holds the rest, cut to the width.
        if (lines.size() == maxLines - 1) {
            const QString rest = text.mid(line.textStart()).simplified();
            lines << fm.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}
} // namespace

AppText::AppText(const QString& text, AppTextStyle style, QWidget* parent)
    : QLabel(text, parent)
    , _role(primary()) {
    setFont(appFont(style));
    // Markup in the text is shown as typed, not interpreted.
    setTextFormat(Qt::PlainText);
    followAppearance(this, [this] { _refreshColor(); });
    _refreshColor();
}

AppText::ColorRole AppText::primary() {
    return [](const AppColors& c) { return c.textPrimary; };
}
AppText::ColorRole AppText::secondary() {
    return [](const AppColors& c) { return c.textSecondary; };
}

void AppText::setColorRole(ColorRole role) {
    // An empty role falls back to the primary one, so _refreshColor can call _role without a
    // check.
    _role = role ? std::move(role) : primary();
    _refreshColor();
}

void AppText::setStyle(AppTextStyle style) {
    setFont(appFont(style));
}

void AppText::setMaximumLines(int lines) {
    _maxLines = qMax(0, lines);
    // Only a limit above 1 forces wrapping on; with 0 or 1 the caller's setting stays.
    setWordWrap(_maxLines != 1 && _maxLines != 0 ? true : wordWrap());
    updateGeometry();
    update();
}

void AppText::_refreshColor() {
    QPalette p = palette();
    const QColor c = _role(AppColors::of(this));
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    setPalette(p);
}

void AppText::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // AppColors::of takes the widget itself, so the colour is looked up again under a new parent.
    if (event->type() == QEvent::ParentChange) _refreshColor();
}

QSize AppText::sizeHint() const {
    if (_maxLines == 0) return QLabel::sizeHint();
    const QFontMetrics fm(font());
    if (_maxLines == 1) return {qMin(fm.horizontalAdvance(text()) + 2, 400), fm.height()};
    // A text 900 pixels wide with a limit of 2 asks for 360 pixels and the height of two lines.
    const int w = qMin(fm.horizontalAdvance(text()) + 2, 360);
    return {w, heightForWidth(w)};
}

QSize AppText::minimumSizeHint() const {
    if (_maxLines == 0) return QLabel::minimumSizeHint();
    const QFontMetrics fm(font());
    // Room for three ellipses lets a layout squeeze the label far below its text width.
    return {fm.horizontalAdvance(QStringLiteral("…")) * 3, fm.height()};
}

bool AppText::hasHeightForWidth() const {
    return _maxLines > 1 || (_maxLines == 0 && QLabel::hasHeightForWidth());
}

int AppText::heightForWidth(int width) const {
    if (_maxLines == 0) return QLabel::heightForWidth(width);
    const QFontMetrics fm(font());
    const int n = _maxLines == 1 ? 1 : int(layoutLines(text(), font(), width, _maxLines).size());
    // Counts at least one line, so an empty label keeps its height.
    return qMax(1, n) * fm.lineSpacing();
}

void AppText::paintEvent(QPaintEvent* event) {
    if (_maxLines == 0) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QFontMetrics fm(font());
    const QRect r = contentsRect();
    const QStringList lines = _maxLines == 1 ? QStringList{fm.elidedText(text(), Qt::ElideRight, r.width())}
                                             : layoutLines(text(), font(), r.width(), _maxLines);
    const int total = int(lines.size()) * fm.lineSpacing();
    int y = r.top();
    // In a height of 40, two lines of 15 start 5 below the top. If the lines are taller than the
    // rectangle, the offset is negative and both ends overflow equally.
    if (alignment() & Qt::AlignVCenter) y += (r.height() - total) / 2;
    for (const QString& line : lines) {
        p.drawText(QRect(r.left(), y, r.width(), fm.lineSpacing()),
                   int(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, line);
        y += fm.lineSpacing();
    }
}
