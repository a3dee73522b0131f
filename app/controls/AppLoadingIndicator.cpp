/*
 * Draws a spinning busy wheel, and a view that centres it above an optional message. A timer
 * advances `_step` and asks for a repaint; painting works out each spoke's opacity from that step
 * alone. The timer starts on show and stops on hide, so a hidden wheel requests no repaints.
 */
#include "AppLoadingIndicator.h"

#include "AppText.h"
#include "theme/AppAppearance.h"
#include "theme/AppColors.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QtMath>

namespace {
constexpr int spokes = 12;
}

AppLoadingIndicator::AppLoadingIndicator(int size, const QString& accessibilityLabel, QWidget* parent)
    : QWidget(parent)
    , _size(size) {
    setFixedSize(size, size);
    setAccessibleName(accessibilityLabel);
    _timer = new QTimer(this);
    // Twelve steps of 80 ms make one turn in 960 ms.
    _timer->setInterval(80);
    connect(_timer, &QTimer::timeout, this, [this] {
        _step = (_step + 1) % spokes;
        update();
    });
    followAppearance(this);
}

void AppLoadingIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _timer->start();
}

void AppLoadingIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _timer->stop();
}

void AppLoadingIndicator::paintEvent(QPaintEvent*) {
    // The desktop's spinning wheel: twelve spokes fading behind the lead one.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = AppColors::of(this).textSecondary;
    const qreal radius = _size / 2.0;
    const qreal inner = radius * 0.45;
    const qreal width = qMax(1.5, _size / 10.0);
    // The sum is `_size / 2`, so the spokes are drawn around the centre.
    p.translate(width / 2 + (_size - width) / 2.0, width / 2 + (_size - width) / 2.0);
    for (int i = 0; i < spokes; ++i) {
        // With `_step` 0, spoke 0 has age 0 and alpha 1, while spoke 1, the next to lead, has age
        // 11 and alpha about 0.22. Adding `spokes` keeps the remainder from going negative.
        const int age = (_step - i + spokes) % spokes;
        QColor c = base;
        c.setAlphaF(1.0 - age / double(spokes) * 0.85);
        p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
        const qreal a = qDegreesToRadians(360.0 / spokes * i - 90);
        // Leaves room for the round cap: size 20 gives width 2 and outer 9, so the cap ends at 10,
        // the widget's edge.
        const qreal outer = radius - width / 2;
        p.drawLine(QPointF(inner * qCos(a), inner * qSin(a)), QPointF(outer * qCos(a), outer * qSin(a)));
    }
}

AppLoadingView::AppLoadingView(const QString& message, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    auto* indicator = new AppLoadingIndicator(20, message, this);
    column->addWidget(indicator, 0, Qt::AlignHCenter);
    if (!message.isEmpty()) {
        auto* text = new AppText(message, AppTextStyle::body, this);
        text->setColorRole(AppText::secondary());
        text->setAlignment(Qt::AlignCenter);
        column->addSpacing(8);
        column->addWidget(text, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
}
