#pragma once

#include "theme/AppIcon.h"

#include <QMargins>
#include <QWidget>
#include <functional>
#include <optional>

class AppIconButton;
class AppText;
class QGraphicsOpacityEffect;
class QLabel;
class QVariantAnimation;

enum class AppMessageTone { error, success, warning };

struct AppInlineMessageOptions {
    AppMessageTone tone = AppMessageTone::error;
    AppIcon icon{};
    bool boxed = false;
    int fontSize = 13;
    QMargins margin{};
    std::function<void()> onDismiss{}; // adds a close button "Cerrar"
};

// A message in the colour of its tone, optionally in a tinted box, with an
// optional icon and close button. Without a message it takes no height;
// appearing, changing and disappearing fade and resize (ease-out) over the
// default motion duration, and a shown message is announced to screen readers.
class AppInlineMessage : public QWidget {
    Q_OBJECT
public:
    explicit AppInlineMessage(const std::optional<QString>& message = std::nullopt,
                              const AppInlineMessageOptions& options = {}, QWidget* parent = nullptr);

    void setMessage(const std::optional<QString>& message);
    std::optional<QString> message() const { return _message; }
    void setTone(AppMessageTone tone);
    AppMessageTone tone() const { return _options.tone; }
    bool isAnimating() const;
    AppIconButton* dismissButton() const { return _dismiss; }
    AppText* textLabel() const { return _text; }
    // The colour of `tone` in the theme in effect.
    static QColor toneColor(AppMessageTone tone, const QWidget* context);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int _targetHeight() const;
    void _animateTo(int height, bool fadeIn);
    void _applyTone();

    std::optional<QString> _message;
    AppInlineMessageOptions _options;
    QWidget* _content = nullptr;
    QLabel* _icon = nullptr;
    AppText* _text = nullptr;
    AppIconButton* _dismiss = nullptr;
    QGraphicsOpacityEffect* _opacity = nullptr;
    QVariantAnimation* _heightAnimation = nullptr;
    QVariantAnimation* _fadeAnimation = nullptr;
    int _height = 0;
};
