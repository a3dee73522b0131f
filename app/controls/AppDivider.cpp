/*
 * Keeps its height at one pixel, stretches across the available width and fills itself with the
 * current border colour.
 */
#include "AppDivider.h"

#include "theme/AppColors.h"

#include <QPainter>

AppDivider::AppDivider(QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QString());
}

void AppDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), AppColors::of(this).border);
}
