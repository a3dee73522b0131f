/*
 * Builds a one-line bar of icon, text and buttons and refills it from a SyncStatus. The
 * constructor lays the widgets out and leaves the bar hidden; setStatus then joins the status's
 * sentences into one text, and that text decides whether the bar shows at all. The icon and
 * buttons follow from the same status once there is something to say.
 */
#include "SyncStatusBar.h"

#include "controls/AppButton.h"
#include "controls/AppText.h"
#include "theme/AppColors.h"
#include "theme/AppIcon.h"

#include <QHBoxLayout>
#include <QLabel>

SyncStatusBar::SyncStatusBar(std::function<void()> onRetry, std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    _icon = new QLabel;
    _icon->setFixedSize(14, 14);
    row->addWidget(_icon, 0, Qt::AlignVCenter);
    _text = new AppText({}, AppTextStyle::small);
    _text->setWordWrap(true);
    _text->setColorRole(AppText::secondary());
    row->addWidget(_text, 1);
    _retry = new AppButton(QStringLiteral("Reintentar ahora"), std::move(onRetry), AppIcon(AppIconKind::sync),
                           AppButtonVariant::text, AppButtonSize::small);
    _retry->setAccessibleName(QStringLiteral("Reintentar ahora"));
    row->addWidget(_retry, 0, Qt::AlignVCenter);
    // Tested before the move below takes the callback. Without one _cancel stays null, which is
    // why setStatus checks it.
    if (onCancel) {
        _cancel = new AppButton(QStringLiteral("Cancelar envío"), std::move(onCancel), {},
                                AppButtonVariant::text, AppButtonSize::small);
        _cancel->setAccessibleName(QStringLiteral("Cancelar envío"));
        _cancel->setToolTip(QStringLiteral("Deja de enviar las filas y retira las importadas"));
        _cancel->hide();
        row->addWidget(_cancel, 0, Qt::AlignVCenter);
    }
    hide();
}

void SyncStatusBar::setStatus(const SyncStatus& status) {
    QStringList parts;
    if (!status.sendingText().isEmpty()) parts << status.sendingText();
    if (status.isOffline()) parts << status.offlineText();
    // The waiting count is left out while rowsToSend is above 0. Offline with 3 pending,
    // rowsToSend 0 and no sending text, the line has three parts: offline, pending and kept.
    if (status.pending > 0 && status.rowsToSend == 0) parts << status.pendingText() << SyncStatus::keptText();
    const QString text = parts.join(QStringLiteral(" · "));
    _textValue = text;
    setVisible(!text.isEmpty());
    // A hidden bar keeps its old label, icon and buttons, but text() is already empty because
    // _textValue was set above.
    if (text.isEmpty()) return;
    const AppIconKind icon = status.isOffline() ? AppIconKind::cloudOff : AppIconKind::sync;
    _icon->setPixmap(AppIcon(icon).pixmap(14, AppColors::of(this).textSecondary));
    _text->setText(text);
    setAccessibleName(text);
    _retry->setVisible((status.pending > 0 && status.rowsToSend == 0) ||
                       status.reach == SyncStatus::Reach::serverSilent);
    if (_cancel) _cancel->setVisible(status.canCancelSending && status.rowsToSend > 0);
}
