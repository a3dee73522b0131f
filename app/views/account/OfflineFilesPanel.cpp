/*
 * Shows how much room the offline files take and lets the user empty them. The numbers come from
 * the panel's own view model, and its changed() signal runs _refresh(), which rewrites the text
 * and the button together. Emptying runs detached from the click, in a coroutine that may outlive
 * the panel.
 */
#include "OfflineFilesPanel.h"

#include "controls/AppButton.h"
#include "controls/AppSnackBar.h"
#include "controls/AppText.h"
#include "models/FileType.h"
#include "theme/AppColors.h"
#include "utils/Async.h"
#include "viewmodels/OfflineFilesViewModel.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// The guarded pointers are taken by value, so they live in the coroutine itself. Both are looked
// at before use: the model before the call, the panel again after the wait, when the screen may
// have been left.
QCoro::Task<void> emptyFiles(QPointer<OfflineFilesPanel> panel, QPointer<OfflineFilesViewModel> model) {
    if (!model) co_return;
    co_await model->empty();
    if (!panel) co_return;
    AppSnackBar::show(panel, QString::fromUtf8("✅ Archivos sin conexión vaciados"),
                      AppColors::of(panel).success);
}

} // namespace

OfflineFilesPanel::OfflineFilesPanel(QWidget* parent)
    : QWidget(parent)
    , _model(new OfflineFilesViewModel(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    _size = new AppText(QString(), AppTextStyle::body);
    _size->setWordWrap(true);
    column->addWidget(_size);
    auto* row = new QHBoxLayout;
    _empty = new AppButton(
        QStringLiteral("Vaciar archivos sin conexión"), [this] { empty(); }, AppIcon(AppIconKind::trash),
        AppButtonVariant::secondary);
    row->addWidget(_empty);
    row->addStretch(1);
    column->addLayout(row);
    connect(_model, &ViewModel::changed, this, [this] { _refresh(); });
    _refresh();
}

void OfflineFilesPanel::empty() {
    if (_model->isEmptying()) return;
    // The panel shows the new size when the kept files change.
    startDetached(emptyFiles(QPointer<OfflineFilesPanel>(this), QPointer<OfflineFilesViewModel>(_model)),
                  QStringLiteral("vaciar archivos sin conexión"));
}

void OfflineFilesPanel::_refresh() {
    const qint64 used = _model->sizeBytes();
    const int count = _model->entryCount();
    if (count == 0) {
        _size->setText(QStringLiteral("No hay archivos guardados para usar sin conexión."));
    } else {
        const QString files =
            count == 1 ? QStringLiteral("1 archivo") : QStringLiteral("%1 archivos").arg(count);
        // With 1 file the last part reads "1 archivo", with 3 it reads "3 archivos". The three
        // texts go in with one arg() call, so a percent sign inside one of them is not taken for a
        // place to fill.
        _size->setText(
            QStringLiteral("Ocupan %1 de %2 (%3).")
                .arg(FileTypes::_formatBytes(used), FileTypes::_formatBytes(_model->limitBytes()), files));
    }
    _size->setAccessibleName(_size->text());
    // Off while an emptying runs and when there is nothing to delete.
    _empty->setEnabled(!_model->isEmptying() && count > 0);
}
