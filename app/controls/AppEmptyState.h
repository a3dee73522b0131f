#pragma once

#include "theme/AppIcon.h"

#include <QWidget>

class AppButton;

// Centred: a 64 px icon, the title (18 px, textSecondary), an optional message
// and an optional button.
class AppEmptyState : public QWidget {
    Q_OBJECT
public:
    AppEmptyState(const AppIcon& icon, const QString& title, const QString& message = {},
                  AppButton* button = nullptr, const QColor& iconColor = {}, QWidget* parent = nullptr);

    AppButton* button() const { return _button; }

private:
    AppButton* _button = nullptr;
};
