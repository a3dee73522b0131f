/*
 * Lays out a leading widget, two lines of text and a trailing widget, and acts as a button only
 * while it has a tap action. setOnTap switches this: the cursor, keyboard focus, hover and
 * accessibility follow the action. The mouse and key handlers check the same action and otherwise
 * leave the event to the base class. Enter and leave run _animateHover, which moves _hover between
 * 0 and 1, and paintEvent turns that into the strength of the highlight.
 */
#include "AppListRow.h"

#include "AppAccessibility.h"

#include "AppText.h"
#include "theme/AppAppearance.h"
#include "theme/AppColors.h"
#include "theme/AppMotion.h"
#include "theme/AppTheme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

AppListRow::AppListRow(const QString& title, const QString& subtitle, QWidget* leading, QWidget* trailing,
                       Action onTap, QWidget* parent)
    : QWidget(parent) {
    installAppAccessibility();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    if (leading) row->addWidget(leading, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    _title = new AppText(title, AppTextStyle::body, this);
    _subtitle = new AppText(subtitle, AppTextStyle::small, this);
    _subtitle->setColorRole(AppText::secondary());
    // A hidden label takes no room in the layout, so the title stands alone.
    _subtitle->setVisible(!subtitle.isEmpty());
    texts->addWidget(_title);
    texts->addWidget(_subtitle);
    row->addLayout(texts, 1);
    if (trailing) row->addWidget(trailing, 0, Qt::AlignVCenter);

    _hoverAnimation = new QVariantAnimation(this);
    connect(_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _hover = v.toReal();
        update();
    });
    followAppearance(this);
    setAccessibleName(title);
    // Comes last because setOnTap without an action stops _hoverAnimation, which must exist by
    // then.
    setOnTap(std::move(onTap));
}

void AppListRow::setOnTap(Action onTap) {
    const bool had = bool(_onTap);
    _onTap = std::move(onTap);
    // Tappable, it reads as a button: the accessibility layer is asked again.
    if (had != bool(_onTap)) refreshAppAccessible(this);
    setCursor(_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(_onTap ? Qt::TabFocus : Qt::NoFocus);
    setAttribute(Qt::WA_Hover, bool(_onTap));
    if (!_onTap) {
        // A row that loses its action under the pointer would otherwise keep its highlight, since
        // _animateHover does nothing without an action.
        _hoverAnimation->stop();
        _hover = 0;
        update();
    }
}

void AppListRow::_animateHover(qreal to) {
    if (!_onTap) return;
    _hoverAnimation->stop();
    const int duration = AppMotion::of(this, AppMotion::hoverMs);
    if (duration == 0) {
        _hover = to;
        update();
        return;
    }
    _hoverAnimation->setDuration(duration);
    // Starts from the current strength, so a pointer leaving at 0.6 fades from 0.6 to 0 without a
    // jump.
    _hoverAnimation->setStartValue(_hover);
    _hoverAnimation->setEndValue(to);
    _hoverAnimation->start();
}

void AppListRow::enterEvent(QEnterEvent* event) {
    _animateHover(1);
    QWidget::enterEvent(event);
}

void AppListRow::leaveEvent(QEvent* event) {
    _animateHover(0);
    QWidget::leaveEvent(event);
}

void AppListRow::mousePressEvent(QMouseEvent* event) {
    if (_onTap && event->button() == Qt::LeftButton) {
        // Accepting the press makes this row receive the release; the base class would ignore it
        // and let it go on to the parent.
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void AppListRow::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the row cancels the tap.
    if (_onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        _onTap();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void AppListRow::keyPressEvent(QKeyEvent* event) {
    if (_onTap &&
        (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        _onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AppListRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColors c = AppColors::of(this);
    if (_hover > 0) {
        QColor fill = c.border;
        // Scales the border colour's own alpha: 0.2 at half hover gives 0.1.
        fill.setAlphaF(fill.alphaF() * _hover);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    if (appShowsFocusRing(this)) {
        QColor ring = appAccentColor(this);
        ring.setAlpha(140);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}
