/*
 * Gives the panes what they share: a release that runs once, and messages made of an icon, texts
 * and buttons. The builders in ViewerMessages take the page or the host as a parameter, so they
 * work without a pane; the ViewerPane members call them with their own _host. Errors go to the
 * host through showContent, and a button calls back into the host when pressed.
 */
#include "ViewerPane.h"

#include "controls/AppButton.h"
#include "controls/AppText.h"
#include "theme/AppColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

ViewerPane::ViewerPane(ViewerHost& host, ViewerFile file)
    : _host(host)
    , _file(std::move(file)) {}

ViewerPane::~ViewerPane() = default;

// Has to run before the pane is deleted: from ~ViewerPane the virtual call would no longer reach
// the derived releaseViewer().
void ViewerPane::release() {
    if (_released) return;
    // Set first, so that a nested call returns at once and code resuming from a wait already sees
    // the pane as released.
    _released = true;
    releaseViewer();
}

bool ViewerPane::handleKey(QKeyEvent*) {
    return false;
}

namespace ViewerMessages {

QWidget* message(const QWidget* page, AppIconKind icon, const QColor& iconColor, int iconSize,
                 const QString& title, const QString& detail, const QList<QWidget*>& buttons) {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The inner widget fills the area, so the equal stretches above and below centre the column;
    // content taller than the area scrolls.
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget;
    inner->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    const AppColors colors = AppColors::of(page);
    auto* iconLabel = new QLabel;
    iconLabel->setAlignment(Qt::AlignCenter);
    // An invalid iconColor falls back to the secondary text colour. The pixel ratio comes from the
    // page because the new label is not in a window yet.
    iconLabel->setPixmap(AppIcon(icon).pixmap(
        iconSize, iconColor.isValid() ? iconColor : colors.textSecondary, page->devicePixelRatioF()));
    iconLabel->setAccessibleName(title);
    column->addWidget(iconLabel);
    auto* titleText = new AppText(title, AppTextStyle::body);
    titleText->setObjectName(QStringLiteral("messageText"));
    QFont tf = titleText->font();
    // 18 px at 3/4 of a point each gives 13.5 pt.
    tf.setPointSizeF(18 * 0.75);
    tf.setBold(true);
    titleText->setFont(tf);
    titleText->setAlignment(Qt::AlignCenter);
    titleText->setWordWrap(true);
    column->addWidget(titleText);
    if (!detail.isEmpty()) {
        auto* detailText = new AppText(detail, AppTextStyle::body);
        detailText->setObjectName(QStringLiteral("messageText"));
        detailText->setColorRole(AppText::secondary());
        detailText->setAlignment(Qt::AlignCenter);
        detailText->setWordWrap(true);
        detailText->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(detailText);
    }
    if (!buttons.isEmpty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        row->addStretch(1);
        // The buttons become children of the message when the row joins its column and are deleted
        // with it, so each message needs new ones.
        for (QWidget* b : buttons)
            row->addWidget(b);
        row->addStretch(1);
        column->addSpacing(4);
        column->addLayout(row);
    }
    column->addStretch(1);
    scroll->setWidget(inner);
    return scroll;
}

QWidget* openInBrowserButton(ViewerHost& viewerHost) {
    // The lambda keeps a pointer to the host and nothing of the pane, so the host must outlive the
    // button.
    ViewerHost* host = &viewerHost;
    return new AppButton(
        QStringLiteral("Abrir en navegador"), [host] { host->openExternally(); },
        AppIcon(AppIconKind::openInNew), AppButtonVariant::secondary);
}

QWidget* downloadButton(ViewerHost& viewerHost) {
    ViewerHost* host = &viewerHost;
    return new AppButton(
        QStringLiteral("Descargar"), [host] { host->download(); }, AppIcon(AppIconKind::download));
}

QWidget* openExternallyButton(ViewerHost& viewerHost) {
    ViewerHost* host = &viewerHost;
    return new AppButton(
        QStringLiteral("Abrir externamente"), [host] { host->openExternally(); },
        AppIcon(AppIconKind::openInNew), AppButtonVariant::secondary);
}

} // namespace ViewerMessages

QWidget* ViewerPane::messageView(AppIconKind icon, const QColor& iconColor, int iconSize,
                                 const QString& title, const QString& detail,
                                 const QList<QWidget*>& buttons) const {
    return ViewerMessages::message(_host.hostWidget(), icon, iconColor, iconSize, title, detail, buttons);
}

void ViewerPane::showError(const QString& title, const QString& detail, const QString& state) {
    // Not passed as held, so the page deletes the message once it is replaced.
    _host.showContent(messageView(AppIconKind::errorCircle, AppColors::of(_host.hostWidget()).danger, 64,
                                  title, detail, {openInBrowserButton()}),
                      state);
}

QWidget* ViewerPane::openInBrowserButton() {
    return ViewerMessages::openInBrowserButton(_host);
}

QWidget* ViewerPane::downloadButton() {
    return ViewerMessages::downloadButton(_host);
}

QWidget* ViewerPane::openExternallyButton() {
    return ViewerMessages::openExternallyButton(_host);
}
