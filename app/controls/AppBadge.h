#pragma once

#include "theme/AppIcon.h"

#include <QWidget>

// A small tag: the label in bold 10 px and an optional 12 px icon, both in the
// colour, on a rounded background of the colour at 15 % opacity.
class AppBadge : public QWidget {
    Q_OBJECT
public:
    AppBadge(const QString& label, const QColor& color, const AppIcon& icon = {}, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    QString label() const { return _label; }
    void setColor(const QColor& color);
    QColor color() const { return _color; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont _font() const;

    QString _label;
    QColor _color;
    AppIcon _icon;
};
