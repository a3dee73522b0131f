/*
 * Ties a button and a progress text to the runs of an OfflineFilesViewModel. A press fetches the
 * catalog through the callback, counts the files worth keeping and asks the view model to start;
 * after that the widget follows the keepingProgressed and keepingFinished signals. Both signals
 * carry a catalog id, and those for another catalog are ignored. The end of a run puts the button
 * back to its idle state and reports the result in a snack bar.
 */
#include "KeepOfflineAction.h"

#include "controls/AppIconButton.h"
#include "controls/AppSnackBar.h"
#include "controls/AppText.h"
#include "theme/AppColors.h"
#include "viewmodels/OfflineFilesViewModel.h"

#include <QHBoxLayout>

namespace {
const QString kIdleTooltip = QStringLiteral("Mantener sin conexión");
}

KeepOfflineAction::KeepOfflineAction(QString catalogId, std::function<Catalog()> catalog, QWidget* parent)
    : QWidget(parent)
    , _catalogId(std::move(catalogId))
    , _catalog(std::move(catalog))
    , _files(new OfflineFilesViewModel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    _progress = new AppText(QString(), AppTextStyle::small);
    _progress->setColorRole([](const AppColors& c) { return c.textSecondary; });
    _progress->hide();
    row->addWidget(_progress);
    _button = new AppIconButton(AppIcon(AppIconKind::cloudOff), kIdleTooltip, [this] { start(); });
    row->addWidget(_button);
    setFocusProxy(_button);

    connect(_files, &OfflineFilesViewModel::keepingProgressed, this,
            [this](const QString& id, int done, int total) {
                if (id == _catalogId) _showProgress(done, total);
            });
    connect(_files, &OfflineFilesViewModel::keepingFinished, this,
            [this](const QString& id, int saved, int failed, int total) {
                if (id == _catalogId) _finished(saved, failed, total);
            });
    // Progress signalled before the connections above existed has been missed, so a run already
    // going is read once here. Without it the text would stay hidden until the next signal.
    if (_files->isKeeping(_catalogId)) {
        const auto [done, total] = _files->keepingProgress(_catalogId);
        _showProgress(done, total);
    }
}

void KeepOfflineAction::start() {
    // A press during a run does nothing, so the numbers shown do not drop back to 0.
    if (_files->isKeeping(_catalogId)) return;
    const Catalog catalog = _catalog();
    const int count = OfflineFilesViewModel::keepableFileCount(catalog);
    if (count == 0) {
        AppSnackBar::show(this, QStringLiteral("Este catálogo no tiene archivos que guardar sin conexión"));
        return;
    }
    // "0/count" appears only if the view model accepted the run; otherwise the text stays hidden.
    if (_files->startKeeping(catalog)) _showProgress(0, count);
}

void KeepOfflineAction::_showProgress(int done, int total) {
    _progress->setText(QStringLiteral("%1/%2").arg(done).arg(total));
    // The visible text is as short as "3/10"; the accessible name says the same in words.
    _progress->setAccessibleName(
        QStringLiteral("Guardando archivos sin conexión: %1 de %2").arg(done).arg(total));
    _progress->show();
    _button->setTooltipText(QStringLiteral("Guardando archivos sin conexión: %1 de %2").arg(done).arg(total));
}

void KeepOfflineAction::_finished(int saved, int failed, int total) {
    _progress->hide();
    _progress->clear();
    _button->setTooltipText(kIdleTooltip);
    if (failed == 0) {
        const QString text = saved == 1 ? QStringLiteral("✅ 1 archivo disponible sin conexión")
                                        : QStringLiteral("✅ %1 archivos disponibles sin conexión").arg(saved);
        AppSnackBar::show(this, text, AppColors::of(this).success);
        return;
    }
    AppSnackBar::show(
        this,
        QStringLiteral("No se pudieron guardar %1 de %2 archivos sin conexión. Inténtalo de nuevo "
                       "con conexión.")
            .arg(failed)
            .arg(total),
        AppColors::of(this).danger, 5000);
}
