/*
 * Shows a check box whose value belongs to its owner: a click only reports the wanted value
 * through the action, and the mark changes when the owner calls setValue. The tile paints the box
 * and the focus ring itself, while child AppText labels in a layout show the title and subtitle.
 * The box drawing is a free function, so other controls can use it with their own widget as the
 * source of colours and window state.
 */
#include "AppCheckboxTile.h"

#include "AppAccessibility.h"
#include "AppText.h"
#include "theme/AppAppearance.h"
#include "theme/AppColors.h"
#include "theme/AppIcon.h"
#include "theme/AppTheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int boxSize = 16;
constexpr int boxGap = 8;
} // namespace

void paintAppCheckBox(QPainter& p, const QRectF& box, bool checked, bool enabled, const QWidget* context) {
    const AppColors c = AppColors::of(context);
    QColor accent = appAccentColor(context);
    // Outside the main window a checked box loses the accent and turns grey.
    if (!appWindowIsMain(context)) accent = c.textSecondary;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (checked) {
        QColor fill = enabled ? accent : c.border;
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, 4, 4);
        AppIcon(AppIconKind::check)
            .paint(p, box.adjusted(1.5, 1.5, -1.5, -1.5), enabled ? Qt::white : c.textSecondary);
    } else {
        p.setBrush(AppAppearance::instance().isDark() ? lerpColor(c.surface, Qt::white, 0.08) : c.background);
        QColor edge = c.textSecondary;
        edge.setAlphaF(enabled ? 0.6 : 0.3);
        p.setPen(QPen(edge, 1));
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    // Also brings back the caller's empty brush. The tile's paintEvent sets only a pen for its
    // focus ring and would otherwise fill the ring over the tile.
    p.restore();
}

AppCheckboxTile::AppCheckboxTile(const QString& title, const QString& subtitle, bool value, Action onChanged,
                                 QWidget* parent)
    : QCheckBox(parent) {
    installAppAccessibility();
    setCheckable(true);
    setChecked(value);
    // The label on screen is _title; this copy is the text the accessibility interface falls back
    // on for the name.
    setText(title);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    // The box is painted from x = 2 to 18, and with the gap of 8 the texts start at 26.
    row->setContentsMargins(boxSize + boxGap + 2, 4, 4, 4);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    _title = new AppText(title, AppTextStyle::body, this);
    _title->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(_title);
    if (!subtitle.isEmpty()) {
        _subtitle = new AppText(subtitle, AppTextStyle::small, this);
        _subtitle->setColorRole(AppText::secondary());
        _subtitle->setWordWrap(true);
        _subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(_subtitle);
    }
    row->addLayout(texts, 1);
    followAppearance(this);
    setAction(std::move(onChanged));
}

void AppCheckboxTile::setValue(bool value) {
    setChecked(value);
}

void AppCheckboxTile::setAction(Action onChanged) {
    _action = std::move(onChanged);
    setEnabled(bool(_action));
    // setEnabled sends a change event only when the state really changes, so a tile that was
    // enabled already gets its title colour from this call.
    _refreshTitleColor();
}

// Qt calls this on a click in place of flipping the state. An unchecked tile calls _action(true)
// and stays unchecked until setValue(true); if the owner refuses, nothing has to be undone.
void AppCheckboxTile::nextCheckState() {
    // The owner decides the value: report the wish, change nothing here.
    if (_action) _action(!isChecked());
}

void AppCheckboxTile::changeEvent(QEvent* event) {
    QCheckBox::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) _refreshTitleColor();
}

void AppCheckboxTile::_refreshTitleColor() {
    if (!_title) return;
    _title->setColorRole(isEnabled() ? AppText::primary() : AppText::secondary());
}

QSize AppCheckboxTile::sizeHint() const {
    return layout()->sizeHint().expandedTo({boxSize + boxGap, boxSize + 8});
}
QSize AppCheckboxTile::minimumSizeHint() const {
    return layout()->minimumSize();
}

void AppCheckboxTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The box lines up with the title rather than the whole tile, so a subtitle does not pull it
    // down. A title at y = 4 with height 17 has its centre at 12, which puts the box at 4.5 to
    // 20.5.
    const int titleCenter = _title->geometry().center().y();
    paintAppCheckBox(p, QRectF(2, titleCenter - boxSize / 2.0 + 0.5, boxSize, boxSize), isChecked(),
                     isEnabled(), this);
    if (appShowsFocusRing(this)) {
        p.setRenderHint(QPainter::Antialiasing);
        QColor ring = appAccentColor(this);
        ring.setAlpha(140);
        p.setPen(QPen(ring, 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
}
