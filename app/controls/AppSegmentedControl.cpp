/*
 * Shows segments as a row of checkable buttons over a painted track. _index is the tab drawn as
 * selected, while _selectedValue is what the owner last passed in. A click or arrow key goes
 * through _choose, which moves _index but leaves _selectedValue alone until the owner calls
 * setSelectedValue. Each tab's click handler holds its position, so a new segment list deletes the
 * tabs and builds new ones.
 */
#include "AppSegmentedControl.h"

#include "AppAccessibility.h"
#include "AppKeyboard.h"

#include "theme/AppAppearance.h"
#include "theme/AppColors.h"
#include "theme/AppTheme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

namespace {

// One tab, painted from its own checked, pressed, enabled and focus states; the choice is left to
// the owner.
class SegmentTab : public QAbstractButton {
public:
    SegmentTab(const QString& label, AppSegmentedControl* owner)
        : QAbstractButton(owner)
        , _owner(owner) {
        setText(label);
        setCheckable(true);
        // The control sets the checked states itself; under Qt's exclusive grouping, unchecking
        // the checked tab directly would be ignored.
        setAutoExclusive(false);
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        // Set after the button was built: what the accessibility layer
        // made of it meanwhile is dropped so that it asks again.
        setProperty(appPageTabProperty, true);
        refreshAppAccessible(this);
    }
    QSize sizeHint() const override {
        QFont f = font();
        f.setWeight(QFont::Medium);
        // Measured in the medium weight that paintEvent uses, with 14 px on each side: a 40 px
        // label gives a tab 68 px wide.
        return {QFontMetrics(f).horizontalAdvance(text()) + 28, 26};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void nextCheckState() override {} // the control decides the selection
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppColors c = AppColors::of(this);
        const bool dark = AppAppearance::instance().isDark();
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (isChecked()) {
            // The accent fill is for the main window only; elsewhere the fill is grey or white,
            // and the label keeps textPrimary to stay readable on it.
            QColor fill = appWindowIsMain(this) ? appAccentFill(appAccentColor(this))
                                                : (dark ? QColor(0x63, 0x63, 0x66) : Qt::white);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 0x18));
            p.drawRoundedRect(r.translated(0, 0.5), 5, 5);
            p.setBrush(fill);
            p.drawRoundedRect(r, 5, 5);
        } else if (isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.border);
            p.drawRoundedRect(r, 5, 5);
        }
        QFont f = font();
        f.setWeight(QFont::Medium);
        p.setFont(f);
        QColor fg = c.textPrimary;
        if (isChecked() && appWindowIsMain(this)) fg = Qt::white;
        if (!isEnabled()) fg = c.textSecondary;
        p.setPen(fg);
        p.drawText(r, Qt::AlignCenter, text());
        if (appShowsFocusRing(this)) {
            QColor ring = appAccentColor(this);
            ring.setAlpha(140);
            p.setPen(QPen(ring, 2));
            p.setBrush(Qt::NoBrush);
            // A 2 px pen centred 1 px inside covers the outer 2 px, just around the fill, which is
            // inset by 2.
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        }
    }

private:
    AppSegmentedControl* _owner;
};

} // namespace

AppSegmentedControl::AppSegmentedControl(const QList<AppSegment>& segments, const QVariant& selectedValue,
                                         Action onChanged, QWidget* parent)
    : QWidget(parent)
    , _selectedValue(selectedValue)
    , _action(std::move(onChanged)) {
    installAppAccessibility();
    installAppKeyboard();
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(2, 2, 2, 2);
    _row->setSpacing(0);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    followAppearance(this, [this] {
        for (auto* t : _tabs)
            t->update();
    });
    _segments = segments;
    // _indexFor reads _segments and _rebuildTabs reads _index, so these steps must keep this
    // order.
    _index = _indexFor(_selectedValue);
    _rebuildTabs();
}

int AppSegmentedControl::_indexFor(const QVariant& value) const {
    for (int i = 0; i < _segments.size(); ++i)
        if (_segments[i].value == value) return i;
    // Also the answer for an empty list, so 0 does not prove that a tab exists.
    return 0;
}

QAbstractButton* AppSegmentedControl::tab(int index) const {
    return _tabs.value(index);
}

void AppSegmentedControl::setSegments(const QList<AppSegment>& segments) {
    const bool countChanged = segments.size() != _segments.size();
    _segments = segments;
    // With the same count the selection stays at its position, even if the values there have
    // changed.
    if (countChanged) _index = _indexFor(_selectedValue);
    _rebuildTabs();
}

void AppSegmentedControl::setSelectedValue(const QVariant& value) {
    _selectedValue = value;
    _index = _indexFor(value);
    for (int i = 0; i < _tabs.size(); ++i)
        _tabs[i]->setChecked(i == _index);
    update();
}

void AppSegmentedControl::setAction(Action onChanged) {
    _action = std::move(onChanged);
}

void AppSegmentedControl::_rebuildTabs() {
    qDeleteAll(_tabs);
    _tabs.clear();
    for (int i = 0; i < _segments.size(); ++i) {
        auto* tab = new SegmentTab(_segments[i].label, this);
        tab->setChecked(i == _index);
        connect(tab, &QAbstractButton::clicked, this, [this, i] { _choose(i); });
        _row->addWidget(tab);
        _tabs << tab;
    }
    updateGeometry();
    update();
}

void AppSegmentedControl::_choose(int index) {
    if (index < 0 || index >= _segments.size()) return;
    _index = index;
    for (int i = 0; i < _tabs.size(); ++i)
        _tabs[i]->setChecked(i == _index);
    const QVariant value = _segments[index].value;
    // Compares with the owner's value, not the last click: with A selected, clicking B twice
    // without confirmation calls the action twice, and going back to A calls nothing.
    if (value != _selectedValue && _action) _action(value);
}

void AppSegmentedControl::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        const int next = _index + (event->key() == Qt::Key_Left ? -1 : 1);
        // Stops at the ends: with three tabs and _index 2, Right gives 3 and nothing moves, though
        // the key is still consumed.
        if (next >= 0 && next < _tabs.size()) {
            _choose(next);
            _tabs[next]->setFocus(Qt::TabFocusReason);
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void AppSegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColors c = AppColors::of(this);
    QColor track = AppAppearance::instance().isDark() ? QColor(255, 255, 255, 0x1A) : QColor(0, 0, 0, 0x0F);
    p.setPen(QPen(c.border, 1));
    p.setBrush(track);
    // The half pixel inset puts the 1 px border on whole pixels.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
}
