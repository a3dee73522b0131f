/*
 * Shows a catalog's files in two steps inside one scrolling body: first a card for each row, then
 * the files of the chosen row grouped by kind. _selected decides which step is drawn, with -1
 * standing for the list of rows. selectRow and backToList change it and call _rebuild, which
 * empties the body and fills it again, while the header above stays in place. Choosing a file
 * closes the sheet and then passes the reference and title to the callback.
 */
#include "FilesModalDialog.h"

#include "FileLabels.h"

#include "controls/AppCard.h"
#include "controls/AppDialog.h"
#include "controls/AppDivider.h"
#include "controls/AppEmptyState.h"
#include "controls/AppIconButton.h"
#include "controls/AppLayouts.h"
#include "controls/AppText.h"
#include "theme/AppColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QColor kImageColor(0x21, 0x96, 0xF3);    // blue
const QColor kDocumentColor(0xFF, 0x98, 0x00); // orange
const QColor kMediaColor(0xF4, 0x43, 0x36);    // red

// One group of a row's files. The name heads the group, the word follows a file's title in its
// card's accessible name, and the color is used for the icons and the count badge.
struct Section {
    QString name;
    QString word; // the title of a file without its own
    AppIconKind icon;
    QColor color;
    QStringList references;
};

// Joins the single field and the list, the single one first. Empty references are dropped, but a
// reference present in both places appears twice.
QStringList referencesOf(const std::optional<QString>& one, const QStringList& many) {
    QStringList out;
    if (one && !one->isEmpty()) out << *one;
    for (const QString& r : many)
        if (!r.isEmpty()) out << r;
    return out;
}

// The order is part of the contract: _rebuild uses a section's position as its FileLabels
// category, so images must stay at 0, documents at 1 and multimedia at 2. Sections without files
// are returned too, which keeps those positions fixed.
QList<Section> sectionsOf(const RowFiles& f) {
    return {
        {QStringLiteral("Imágenes"), QStringLiteral("Imagen"), AppIconKind::image, kImageColor,
         referencesOf(f.image, f.images)},
        {QStringLiteral("Documentos"), QStringLiteral("Documento"), AppIconKind::document, kDocumentColor,
         referencesOf(f.document, f.documents)},
        {QStringLiteral("Multimedia"), QStringLiteral("Multimedia"), AppIconKind::videoCamera, kMediaColor,
         referencesOf(f.multimedia, f.multimediaFiles)},
    };
}

// A filled circle with a number.
class NumberCircle : public QWidget {
public:
    NumberCircle(int number, const QColor& fill)
        : _number(number)
        , _fill(fill) {
        setFixedSize(36, 36);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_fill);
        // Drawn one pixel inside the widget, so the smoothed edge is not cut off.
        p.drawEllipse(rect().adjusted(1, 1, -1, -1));
        QFont f = font();
        f.setBold(true);
        p.setFont(f);
        // The circle was filled without a pen, but text is drawn with one, so it has to be set
        // again here.
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, QString::number(_number));
    }

private:
    int _number;
    QColor _fill;
};

// The context is used just for its pixel ratio, so the icon is sharp on dense screens. It does not
// become the label's parent; the layout that takes the label settles that.
QLabel* iconLabel(AppIconKind kind, const QColor& color, int size, const QWidget* context) {
    auto* l = new QLabel;
    l->setPixmap(AppIcon(kind).pixmap(size, color, context->devicePixelRatioF()));
    l->setFixedSize(size, size);
    return l;
}

AppText* boldText(const QString& text, qreal points) {
    auto* t = new AppText(text, AppTextStyle::body);
    QFont f = t->font();
    f.setBold(true);
    f.setPointSizeF(points);
    t->setFont(f);
    return t;
}

} // namespace

// Builds the fixed frame: a header with back, title and close, and a scroll area below it. What
// the scroll area shows is left to _rebuild.
FilesModalDialog::FilesModalDialog(Catalog catalog, OpenFile onOpenFile, QWidget* parent)
    : QWidget(parent)
    , _catalog(std::move(catalog))
    , _onOpenFile(std::move(onOpenFile)) {
    setAccessibleName(QStringLiteral("Archivos del catálogo"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    _back = new AppIconButton(AppIcon(AppIconKind::arrowBack), QStringLiteral("Volver a la lista de filas"),
                              [this] { backToList(); });
    header->addWidget(_back);
    _title = new AppText(QString(), AppTextStyle::body);
    _title->setMaximumLines(1);
    header->addWidget(_title, 1);
    _close = new AppIconButton(AppIcon(AppIconKind::close), QStringLiteral("Cerrar"),
                               [this] { AppDialog::closeSheetOf(this); });
    header->addWidget(_close);
    column->addLayout(header);
    column->addWidget(new AppDivider);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The inner widget follows the width of the scroll area. With the horizontal bar turned off,
    // the cards have to fit that width.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget;
    _body = new QVBoxLayout(inner);
    _body->setContentsMargins(0, 0, 0, 0);
    _body->setSpacing(8);
    scroll->setWidget(inner);
    column->addWidget(scroll, 1);
    // Comes last because _rebuild uses the back button, the title and the body layout without
    // testing them.
    _rebuild();
}

// A single field counts when it holds text, a list counts with its full size. Zero is what makes a
// row impossible to open, both in selectRow and on its card.
int FilesModalDialog::fileCount(const RowFiles& f) {
    int n = 0;
    if (f.image && !f.image->isEmpty()) ++n;
    if (f.document && !f.document->isEmpty()) ++n;
    if (f.multimedia && !f.multimedia->isEmpty()) ++n;
    return n + int(f.images.size() + f.documents.size() + f.multimediaFiles.size());
}

bool FilesModalDialog::_narrow() const {
    const QWidget* w = window();
    // Measures the surrounding window, or the dialog itself when it is the top-level window.
    return (w && w != this ? w->width() : width()) < 600;
}

QSize FilesModalDialog::sizeHint() const {
    const QWidget* w = window();
    // Takes 80 percent of the surrounding window: 1000 by 700 gives 800 by 560, the same as the
    // fixed size used without one.
    if (w && w != this) return w->size() * 0.8;
    return {800, 560};
}

QString FilesModalDialog::titleText() const {
    return _title->text();
}

// An index outside the rows or a row without files is ignored and the view stays as it is.
// _rebuild indexes the rows with _selected unchecked and relies on this test.
void FilesModalDialog::selectRow(int index) {
    if (index < 0 || index >= _catalog.rows.size()) return;
    if (fileCount(_catalog.rows[index].files) == 0) return;
    _selected = index;
    _rebuild();
}

void FilesModalDialog::backToList() {
    _selected = -1;
    _rebuild();
}

void FilesModalDialog::_openFile(const QString& reference, const QString& title) {
    // Copied to a local, so the call after closing does not read a member of a dialog that may be
    // on its way out.
    OpenFile open = _onOpenFile;
    // The sheet lies over the pages: it goes first, so the new page is seen.
    AppDialog::closeSheetOf(this);
    if (open) open(reference, title);
}

// Draws the whole view for the current _selected. Margins and title size are chosen again here
// from the width at this moment, with 12 pixel margins below 600 and 16 from there on.
void FilesModalDialog::_rebuild() {
    const bool narrow = _narrow();
    const int margin = narrow ? 12 : 16;
    layout()->setContentsMargins(margin, margin, margin, margin);
    const AppColors colors = AppColors::of(this);
    const QColor accent = palette().color(QPalette::Highlight);
    clearAppLayout(_body);
    // These pointers refer to the cards just cleared out of the body, so the list must be emptied
    // together with it.
    _cards.clear();
    _back->setVisible(_selected >= 0);
    // Rows are numbered from 1 for the user and from 0 in the code: _selected 0 reads "Archivos de
    // la Fila 1".
    _title->setText(_selected < 0 ? QStringLiteral("Seleccionar Fila")
                                  : QStringLiteral("Archivos de la Fila %1").arg(_selected + 1));
    QFont tf = _title->font();
    tf.setBold(true);
    tf.setPointSizeF(narrow ? 12 : 15);
    _title->setFont(tf);

    if (_selected < 0) {
        if (_catalog.rows.isEmpty()) {
            _body->addWidget(new AppEmptyState(AppIcon(AppIconKind::inbox),
                                               QStringLiteral("No hay filas en este catálogo")));
            return;
        }
        for (int i = 0; i < _catalog.rows.size(); ++i) {
            const RowFiles& files = _catalog.rows[i].files;
            const int count = fileCount(files);
            auto* content = new QWidget;
            auto* row = new QHBoxLayout(content);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(12);
            row->addWidget(new NumberCircle(i + 1, count > 0 ? accent : colors.textSecondary));
            auto* texts = new QVBoxLayout;
            texts->setSpacing(2);
            const QString label = FileLabels::rowLabel(_catalog.rows[i], _catalog.columns, i + 1);
            auto* heading = boldText(label, 11);
            heading->setMaximumLines(1);
            texts->addWidget(heading);
            // Gives "Sin archivos" for 0, "1 archivo" for 1 and "3 archivos" for 3.
            const QString subtitle =
                count == 0 ? QStringLiteral("Sin archivos")
                           : QStringLiteral("%1 archivo%2").arg(count).arg(count >= 2 ? "s" : "");
            auto* sub = new AppText(subtitle, AppTextStyle::small);
            if (count > 0) {
                sub->setColorRole([](const AppColors& c) { return c.readableText(c.success); });
                QFont sf = sub->font();
                sf.setWeight(QFont::Medium);
                sub->setFont(sf);
            } else {
                sub->setColorRole(AppText::secondary());
            }
            texts->addWidget(sub);
            row->addLayout(texts, 1);
            const QList<Section> sections = sectionsOf(files);
            // Adds a small icon for each kind of file the row has, so the kinds can be seen
            // without opening it.
            for (const Section& s : sections)
                if (!s.references.isEmpty()) row->addWidget(iconLabel(s.icon, s.color, 20, this));
            row->addWidget(iconLabel(AppIconKind::chevronRight, colors.textSecondary, 18, this));
            // Stays empty for a row without files, whose card is also disabled below; this matches
            // the refusal in selectRow. The index is captured by value, as the loop variable is
            // gone when the card is pressed.
            AppCard::Action tap;
            if (count > 0) tap = [this, i] { selectRow(i); };
            auto* card = new AppCard(content, QMargins(12, 10, 12, 10), tap);
            card->setAccessibleName(QStringLiteral("%1, %2").arg(label, subtitle));
            card->setEnabled(count > 0);
            _body->addWidget(card);
            _cards << card;
        }
        // Takes up the spare height, so a few cards stay at the top instead of spreading out.
        _body->addStretch(1);
        return;
    }

    // Reached with a valid index, since _selected is either -1 or a value that passed the tests in
    // selectRow.
    const CatalogRow& row = _catalog.rows[_selected];
    const QList<Section> sections = sectionsOf(row.files);
    bool any = false;
    for (const Section& s : sections) {
        if (s.references.isEmpty()) continue;
        // The layout adds its own spacing of 8, so 16 more makes a gap of 24 between groups.
        // Nothing is added before the first group shown.
        if (any) _body->addSpacing(24 - _body->spacing());
        any = true;
        auto* heading = new QHBoxLayout;
        heading->setSpacing(8);
        heading->addWidget(iconLabel(s.icon, s.color, 24, this));
        heading->addWidget(boldText(s.name, 13.5));
        auto* badge = new QLabel(QString::number(s.references.size()));
        // The badge uses the section's color twice: at 15 percent opacity as background and at
        // full strength for the number.
        QColor tint = s.color;
        tint.setAlphaF(0.15);
        badge->setStyleSheet(
            QStringLiteral("QLabel { background: rgba(%1,%2,%3,%4); color: %5; border-radius: 8px; "
                           "padding: 1px 8px; font-weight: bold; }")
                .arg(tint.red())
                .arg(tint.green())
                .arg(tint.blue())
                .arg(tint.alphaF())
                .arg(s.color.name()));
        badge->setAccessibleName(QStringLiteral("%1 archivos").arg(s.references.size()));
        heading->addWidget(badge);
        heading->addStretch(1);
        _body->addLayout(heading);
        for (const QString& reference : s.references) {
            // The distance from the first element is the section's index, which is also its
            // category. This works because s is a reference into the list; looping over copies
            // would break it.
            const int category = int(&s - sections.data());
            const QString title = FileLabels::nameOf(row.files, reference, category);
            auto* content = new QWidget;
            auto* line = new QHBoxLayout(content);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(12);
            line->addWidget(iconLabel(FileLabels::iconOf(reference, category), s.color, 22, this));
            auto* texts = new QVBoxLayout;
            texts->setSpacing(2);
            auto* name = new AppText(title, AppTextStyle::body);
            name->setMaximumLines(1);
            texts->addWidget(name);
            auto* sub = new AppText(QStringLiteral("Fila %1").arg(_selected + 1), AppTextStyle::small);
            sub->setColorRole(AppText::secondary());
            texts->addWidget(sub);
            line->addLayout(texts, 1);
            line->addWidget(iconLabel(AppIconKind::chevronRight, colors.textSecondary, 18, this));
            // Reference and title are captured by value, because the sections they come from end
            // with this method while the card lives on.
            auto* card = new AppCard(content, QMargins(12, 10, 12, 10),
                                     [this, reference, title] { _openFile(reference, title); });
            card->setAccessibleName(QStringLiteral("%1 (%2)").arg(title, s.word));
            _body->addWidget(card);
            _cards << card;
        }
    }
    // A row can be opened and still have nothing to show: fileCount includes empty entries of the
    // lists, while referencesOf drops them.
    if (!any)
        _body->addWidget(
            new AppEmptyState(AppIcon(AppIconKind::folder), QStringLiteral("Esta fila no tiene archivos")));
    _body->addStretch(1);
}
