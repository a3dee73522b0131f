#pragma once

#include "theme/AppIcon.h"

#include <QAbstractButton>
#include <functional>

// A small square button showing only an icon, with its tooltip shown on
// hover and read as its accessibility name. Without an action it is disabled.
class AppIconButton : public QAbstractButton {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    AppIconButton(const AppIcon& icon, const QString& tooltip, Action action = {}, const QColor& color = {},
                  int iconSize = 18, QWidget* parent = nullptr);

    void setAppIcon(const AppIcon& icon);
    AppIcon appIcon() const { return _icon; }
    void setTooltipText(const QString& tooltip);
    void setAction(Action action);
    bool hasAction() const { return bool(_action); }
    // An invalid colour means textSecondary.
    void setColor(const QColor& color);
    QColor color() const { return _color; }
    int iconSize() const { return _iconSize; }
    // The colour the icon is drawn in now.
    QColor effectiveColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    AppIcon _icon;
    Action _action;
    QColor _color;
    int _iconSize;
    bool _hovered = false;
};
