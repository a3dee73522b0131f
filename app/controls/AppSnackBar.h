#pragma once

#include "theme/AppIcon.h"

#include <QColor>
#include <QStringList>
#include <QWidget>
#include <functional>

class QTimer;
class QVariantAnimation;
class QGraphicsOpacityEffect;

struct AppSnackBarOptions {
    QString message{};
    QStringList details{}; // smaller lines under the message (each at most two lines)
    QColor background{};   // invalid: the neutral dark bar
    AppIcon icon{};
    bool showsProgress = false; // a small loading indicator before the message
    int durationMs = 4000;      // 0 or less: kept until replaced or hidden
    QString actionLabel{};
    std::function<void()> action{};
    bool showsCloseButton = false; // a "Cerrar" button that hides the bar
};

// The transient bar at the bottom of a window. A window shows one bar at a
// time: a new one replaces the current one at once.
class AppSnackBar : public QWidget {
    Q_OBJECT
public:
    static AppSnackBar* show(QWidget* context, const AppSnackBarOptions& options);
    // Shorthand: a message on a colour, for `durationMs`.
    static AppSnackBar* show(QWidget* context, const QString& message, const QColor& background = {},
                             int durationMs = 4000);
    static void hideCurrent(const QWidget* context);
    static AppSnackBar* current(const QWidget* context);

    AppSnackBarOptions options() const { return _options; }
    // Starts hiding (animated); the bar deletes itself afterwards.
    void dismiss();
    bool isDismissed() const { return _dismissed; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppSnackBar(QWidget* window, const AppSnackBarOptions& options);
    void _place();

    AppSnackBarOptions _options;
    QWidget* _window = nullptr;
    QWidget* _messageLabel = nullptr;
    QTimer* _timer = nullptr;
    QGraphicsOpacityEffect* _opacity = nullptr;
    QVariantAnimation* _fade = nullptr;
    bool _dismissed = false;
};
