/*
 * Builds a centred column once, in the constructor: the icon, the title, then the message and the
 * button when they are given. Equal stretches above and below take the spare height. The icon is
 * rendered again through a callback that follows the appearance.
 */
#include "AppEmptyState.h"

#include "AppButton.h"
#include "AppText.h"
#include "theme/AppAppearance.h"
#include "theme/AppColors.h"

#include <QLabel>
#include <QVBoxLayout>

AppEmptyState::AppEmptyState(const AppIcon& icon, const QString& title, const QString& message,
                             AppButton* button, const QColor& iconColor, QWidget* parent)
    : QWidget(parent)
    , _button(button) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addStretch(1);
    auto* iconLabel = new QLabel(this);
    iconLabel->setFixedSize(64, 64);
    // A pixmap keeps the colours it was rendered with, so this runs at once and again through
    // followAppearance. An invalid iconColor falls back to textSecondary, looked up at that
    // moment.
    auto paintIcon = [this, iconLabel, icon, iconColor] {
        iconLabel->setPixmap(icon.pixmap(
            64, iconColor.isValid() ? iconColor : AppColors::of(this).textSecondary, devicePixelRatioF()));
    };
    paintIcon();
    followAppearance(iconLabel, paintIcon);
    column->addWidget(iconLabel, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto* titleText = new AppText(title, AppTextStyle::body, this);
    QFont f = titleText->font();
    f.setPixelSize(18);
    titleText->setFont(f);
    titleText->setColorRole(AppText::secondary());
    titleText->setAlignment(Qt::AlignCenter);
    titleText->setWordWrap(true);
    column->addWidget(titleText);
    if (!message.isEmpty()) {
        column->addSpacing(8);
        auto* messageText = new AppText(message, AppTextStyle::body, this);
        messageText->setColorRole(AppText::secondary());
        messageText->setAlignment(Qt::AlignCenter);
        messageText->setWordWrap(true);
        column->addWidget(messageText);
    }
    if (_button) {
        column->addSpacing(20);
        // Reparenting makes this widget the button's owner, so the button is deleted with it.
        _button->setParent(this);
        column->addWidget(_button, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
}
