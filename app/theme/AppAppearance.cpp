/*
 * Holds the application's current colours and draws its scroll bars. A change of the chosen
 * brightness or of the desktop goes through _resolve, which settles on dark or light and either
 * applies the target colours at once or fades to them. Both ways end in _applyColors, which
 * updates the palette and emits changed() for the widgets tied in by followAppearance. Until
 * install() has run, colours are tracked but QApplication is left alone.
 */
#include "AppAppearance.h"

#include "AppColors.h"
#include "PluginRegistry.h"
#include "SystemAppearance.h"

#include <QApplication>
#include <QEasingCurve>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QVariantAnimation>
#include <QWidget>

namespace {
AppAppearance* g_instance = nullptr;

// Fusion with the few hints the desktop look needs.
class AppStyle : public QProxyStyle {
public:
    explicit AppStyle(QStyle* base)
        : QProxyStyle(base) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return 0x2022; // •
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    // Scroll bars in the theme's colours: a rounded thumb in the secondary
    // text colour on the page's background (Fusion drew a white thumb on a
    // grey track), darker while hovered or dragged.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const AppColors c = AppColors::of(widget);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The whole bar is painted over first because the thumb is translucent and would otherwise
        // blend with what was there before.
        painter->fillRect(bar->rect, c.background);
        const bool horizontal = bar->orientation == Qt::Horizontal;
        QRectF thumb = proxy()->subControlRect(control, bar, SC_ScrollBarSlider, widget);
        // Insets the thumb by 3 across the bar and 1 at each end: a vertical thumb 16 wide becomes
        // 10 wide, and the radius of 5 below rounds its ends fully.
        thumb = horizontal ? thumb.adjusted(1, 3, -1, -3) : thumb.adjusted(3, 1, -3, -1);
        const bool active = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_MouseOver);
        const bool dragged = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_Sunken);
        QColor fill = c.textSecondary;
        fill.setAlphaF(dragged ? 0.85 : active ? 0.7 : 0.5);
        if (!(bar->state & State_Enabled)) fill.setAlphaF(0.2);
        const qreal radius = (horizontal ? thumb.height() : thumb.width()) / 2;
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        // With maximum equal to minimum there is nothing to scroll, so no thumb is drawn.
        if (bar->maximum > bar->minimum) painter->drawRoundedRect(thumb, radius, radius);
        // The step arrows, small, in the same colour.
        for (SubControl step : {SC_ScrollBarSubLine, SC_ScrollBarAddLine}) {
            const QRect r = proxy()->subControlRect(control, bar, step, widget);
            if (r.isEmpty()) continue;
            // Copies only the base part of the slider option, so state and direction carry over
            // while the rectangle and text colours are replaced.
            QStyleOption arrow(*bar);
            arrow.rect = r.adjusted(3, 3, -3, -3);
            arrow.palette.setColor(QPalette::ButtonText, c.textSecondary);
            arrow.palette.setColor(QPalette::WindowText, c.textSecondary);
            const PrimitiveElement element =
                horizontal ? (step == SC_ScrollBarSubLine ? PE_IndicatorArrowLeft : PE_IndicatorArrowRight)
                           : (step == SC_ScrollBarSubLine ? PE_IndicatorArrowUp : PE_IndicatorArrowDown);
            proxy()->drawPrimitive(element, &arrow, painter, widget);
        }
        painter->restore();
    }
};
} // namespace

AppAppearance& AppAppearance::instance() {
    if (!g_instance) g_instance = new AppAppearance();
    return *g_instance;
}

bool AppAppearance::exists() {
    return g_instance != nullptr;
}

void AppAppearance::resetForTests() {
    delete g_instance;
    g_instance = nullptr;
}

AppAppearance::AppAppearance() {
    _system = PluginRegistry::instance().get<SystemAppearance>();
    if (_system) _listenerId = _system->addChangeListener([this] { _onSystemChanged(); });
    _animation = new QVariantAnimation(this);
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->setEasingCurve(QEasingCurve::InOutCubic);
    // The animation runs from 0 to 1 and carries progress, not colours: at 0.5 the result lies
    // halfway between _from and the target that _dark selects.
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const AppColors& target = _dark ? AppColors::dark() : AppColors::light();
        _applyColors(_from.lerp(target, v.toDouble()));
    });
    _resolve(false);
}

AppAppearance::~AppAppearance() {
    // The listener captures this, so it must not outlive the object.
    if (_system) _system->removeChangeListener(_listenerId);
}

void AppAppearance::install() {
    if (_installed) return;
    // Set before _applyColors below, which skips the palette while this is false.
    _installed = true;
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new AppStyle(fusion));
    QApplication::setFont(appFont(AppTextStyle::body));
    _applyColors(_colors);
}

void AppAppearance::setBrightness(Brightness brightness) {
    if (brightness == _brightness) return;
    _brightness = brightness;
    _resolve(true);
}

AppTheme AppAppearance::theme() const {
    AppTheme t = AppTheme::forBrightness(_dark);
    // During a fade these are the mixed colours of the moment, while the rest of the theme already
    // belongs to the target brightness.
    t.colors = _colors;
    return t;
}

QColor AppAppearance::accentColor() const {
    const QColor accent = _system ? _system->accentColor() : QColor();
    return accent.isValid() ? accent : appSeedBlue(_dark);
}

bool AppAppearance::reducedMotion() const {
    return _system && _system->reducedMotion();
}

bool AppAppearance::isAnimating() const {
    return _animation->state() == QAbstractAnimation::Running;
}

void AppAppearance::_onSystemChanged() {
    // Accent and motion changes only repaint; a brightness change of the
    // desktop matters when following it.
    const bool wasDark = _dark;
    _resolve(true);
    // When the brightness flipped, _resolve has already applied colours or started the fade.
    // Otherwise it returned early, and applying the same colours again is what brings a new accent
    // into the palette.
    if (wasDark == _dark) _applyColors(_colors);
}

void AppAppearance::_resolve(bool animate) {
    const bool dark = _brightness == Brightness::dark ||
                      (_brightness == Brightness::system && _system && _system->prefersDark());
    if (dark == _dark) return;
    _dark = dark;
    const AppColors& target = _dark ? AppColors::dark() : AppColors::light();
    // Stopped even when no new fade follows, since a running one would go on painting over the
    // target. A fade reversed midway starts from the mixed colours in _colors, so there is no
    // jump.
    _animation->stop();
    const int duration = reducedMotion() ? 0 : 200;
    if (!animate || duration == 0 || !_installed) {
        _applyColors(target);
        return;
    }
    _from = _colors;
    _animation->setDuration(duration);
    _animation->start();
}

// Colours are stored and the palette set before the signal, so slots that call theme() see the new
// values. The accent is read again on each call.
void AppAppearance::_applyColors(const AppColors& colors) {
    _colors = colors;
    if (_installed) QApplication::setPalette(AppTheme::paletteFrom(colors, _dark, accentColor()));
    emit changed();
}

void followAppearance(QWidget* widget, std::function<void()> refresh) {
    // The widget is the connection's context, so Qt drops the connection when the widget is
    // destroyed and the captured pointer is not used after that. refresh does not run at this
    // point, only on later changes.
    QObject::connect(&AppAppearance::instance(), &AppAppearance::changed, widget, [widget, refresh] {
        if (refresh) refresh();
        widget->update();
    });
}
