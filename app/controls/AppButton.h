#pragma once

#include "theme/AppIcon.h"

#include <QAbstractButton>
#include <functional>

class QVariantAnimation;

enum class AppButtonVariant { primary, secondary, text, destructive };
enum class AppButtonSize { small, regular, large };

// The application's button. `primary` is a push button in the accent colour,
// `secondary` a neutral push button, `destructive` a push button in red, and
// `text` a borderless plain button showing its label in the accent colour.
// Push buttons always have the large control size; the size option sets the
// text size of plain buttons. Without an action the button is disabled.
class AppButton : public QAbstractButton {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    explicit AppButton(const QString& label, Action action = {}, const AppIcon& icon = {},
                       AppButtonVariant variant = AppButtonVariant::primary,
                       AppButtonSize size = AppButtonSize::regular, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    QString label() const { return text(); }
    // An empty action disables the button.
    void setAction(Action action);
    bool hasAction() const { return bool(_action); }
    void setAppIcon(const AppIcon& icon);
    AppIcon appIcon() const { return _icon; }
    void setVariant(AppButtonVariant variant);
    AppButtonVariant variant() const { return _variant; }
    void setSize(AppButtonSize size);
    AppButtonSize buttonSize() const { return _size; }

    bool isPushButton() const { return _variant != AppButtonVariant::text; }
    // Opacity of a plain button's content (it fades to half while pressed).
    qreal contentOpacity() const { return _opacity; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void _fadeTo(qreal opacity);
    QFont _labelFont() const;

    Action _action;
    AppIcon _icon;
    AppButtonVariant _variant;
    AppButtonSize _size;
    bool _hovered = false;
    qreal _opacity = 1.0;
    QVariantAnimation* _fade = nullptr;
};
