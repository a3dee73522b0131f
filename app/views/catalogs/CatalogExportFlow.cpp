/*
 * Builds the export menu, runs one export as a coroutine and reports how it ended. The value
 * stored in a menu action goes to the caller's callback, and run() takes the same strings. run()
 * puts up the progress sheet, awaits CatalogExport::run(), closes the sheet and then shows one
 * snack bar for failure, cancellation or success; the success bar offers showInFileManager().
 * Page, sheet and bar are held in QPointer because they can be destroyed while the coroutine is
 * suspended, so they are tested before use.
 */
#include "CatalogExportFlow.h"

#include "PluginRegistry.h"
#include "ShareSheet.h"
#include "controls/AppDialog.h"
#include "controls/AppLoadingIndicator.h"
#include "controls/AppSheet.h"
#include "controls/AppSnackBar.h"
#include "controls/AppText.h"
#include "theme/AppColors.h"
#include "utils/AppError.h"
#include "utils/Attempt.h"
#include "utils/Log.h"
#include "viewmodels/CatalogExport.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>

namespace CatalogExportFlow {

namespace {

// The progress dialog: a spinner and the text, and a bar that fills once rows
// are being written.
AppDialog* buildProgressDialog(const QString& format, QPointer<QProgressBar>* bar) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    line->addWidget(new AppLoadingIndicator(20));
    auto* text = new AppText(QStringLiteral("Eligiendo dónde guardar la exportación a %1...").arg(format),
                             AppTextStyle::body);
    text->setObjectName(QStringLiteral("exportProgressText"));
    line->addWidget(text, 1);
    column->addLayout(line);
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("exportProgressBar"));
    progress->setTextVisible(false);
    progress->setRange(0, 100);
    // Stays hidden until the progress callback in run() gets a positive total, so no empty bar
    // shows while the folder is being chosen.
    progress->setVisible(false);
    column->addWidget(progress);
    *bar = progress;
    return new AppDialog(QString(), content, {});
}

} // namespace

// The choice travels in each action's data, not its label, so labels can change freely. `onChoose`
// is called without a test and must hold a function.
QMenu* buildMenu(QWidget* parent, std::function<void(const QString& value)> onChoose) {
    auto* menu = new QMenu(parent);
    menu->setAccessibleName(QStringLiteral("Exportar"));
    const QColor iconColor = AppColors::of(parent).textPrimary;
    QAction* csv = menu->addAction(QIcon(AppIcon(AppIconKind::table).pixmap(16, iconColor)),
                                   QStringLiteral("Exportar a CSV"));
    csv->setData(QStringLiteral("csv"));
    QAction* excel = menu->addAction(QStringLiteral("Exportar a Excel"));
    excel->setData(QStringLiteral("excel"));
    // Opens as it is in a Spanish Excel: byte-order mark, ";" and decimal commas.
    QAction* spanish = menu->addAction(QStringLiteral("Exportar a CSV (Excel en español)"));
    spanish->setData(QStringLiteral("csv-es"));
    QObject::connect(menu, &QMenu::triggered, menu,
                     [onChoose](QAction* action) { onChoose(action->data().toString()); });
    return menu;
}

bool showInFileManager(const QString& path) {
    auto share = PluginRegistry::instance().get<ShareSheet>();
    if (!share) {
        Log::line(QStringLiteral("⚠️ No hay forma de abrir carpetas en este sistema"));
        return false;
    }
    const bool shown = share->shareFiles({path});
    if (!shown) Log::line(QStringLiteral("⚠️ No se pudo abrir la carpeta: %1").arg(path));
    return shown;
}

// The arguments are taken by value because the coroutine goes on after its caller has returned,
// when references could dangle.
QCoro::Task<void> run(QPointer<QWidget> page, Catalog catalog, QString value) {
    if (!page) co_return;
    // For the messages only: "csv-es" and "csv" both read "CSV", and "excel" reads "EXCEL". The
    // export itself still gets the full `value`.
    const QString format = value == QLatin1String("csv-es") ? QStringLiteral("CSV") : value.toUpper();
    QPointer<QProgressBar> bar;
    QPointer<AppSheet> sheet = AppSheet::present(page, buildProgressDialog(format, &bar), false);

    CatalogExport::Progress onProgress = [bar](qint64 done, qint64 total) {
        // A zero total would divide by zero below, and the bar is null once its dialog has been
        // destroyed.
        if (!bar || total <= 0) return;
        bar->setVisible(true);
        // Whole percent, multiplied before dividing: 250 of 1200 rows gives 25000 / 1200 = 20.
        bar->setValue(int(done * 100 / total));
    };
    // The task is made before the try block and awaited inside it (GCC 12 may
    // mis-copy arguments of a coroutine both made and awaited in a try block).
    QCoro::Task<CatalogExport::Result> task =
        CatalogExport::run(std::move(catalog), value, std::move(onProgress));
    CatalogExport::Result exported;
    // The exception is kept rather than reported in the handler, so that the sheet is closed on
    // one path for all outcomes.
    std::exception_ptr failure;
    try {
        exported = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    const std::optional<QString>& path = exported.path;

    // The dialog goes in any case: it must not outlive a page that went meanwhile.
    if (sheet) sheet->closeWith();
    if (!page) co_return;
    const AppColors colors = AppColors::of(page);
    // Tested before the path: a failed export leaves no path either, and would otherwise be
    // reported as cancelled.
    if (failure) {
        AppSnackBarOptions o;
        o.message = QStringLiteral("Error al exportar: %1").arg(errorText(failure));
        o.background = colors.danger;
        o.icon = AppIcon(AppIconKind::errorCircle);
        AppSnackBar::show(page, o);
        co_return;
    }
    if (!path) {
        AppSnackBarOptions o;
        o.message = QStringLiteral("Exportación cancelada");
        o.background = colors.warning;
        o.icon = AppIcon(AppIconKind::info);
        o.durationMs = 2000;
        AppSnackBar::show(page, o);
        co_return;
    }
    // "/datos/lista.csv" has its last slash at 6, giving "lista.csv" and "/datos/". Without a
    // slash the index is -1, so the whole path is the name and the location is empty.
    const qsizetype slash = path->lastIndexOf(u'/');
    const QString fileName = path->mid(slash + 1);
    const QString location = path->left(slash + 1);
    AppSnackBarOptions o;
    o.message = QStringLiteral("Catálogo exportado a %1 correctamente").arg(format);
    o.details = {QStringLiteral("Archivo: %1").arg(fileName), QStringLiteral("Ubicación: %1").arg(location)};
    if (!exported.note.isEmpty()) o.details << exported.note;
    o.background = colors.success;
    o.icon = AppIcon(AppIconKind::checkCircle);
    o.durationMs = 0;
    o.actionLabel = QStringLiteral("Abrir ubicación");
    // The action can run after this coroutine has ended, so it holds its own copy; `path` refers
    // to a local.
    const QString written = *path;
    o.action = [written] { showInFileManager(written); };
    o.showsCloseButton = true;
    AppSnackBar::show(page, o);
}

} // namespace CatalogExportFlow
