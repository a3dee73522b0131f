/*
 * Lets the user check a table file before its rows are imported. load() reads one sheet,
 * _showSheet() builds the preview and one line of choices per file column, and confirm() turns
 * those choices into rows handed out through _finish(). A change to a choice or to the catalog
 * name goes through _updateState(), which re-reads the widgets, decides whether importing is
 * possible and refreshes the conversion note. load() and confirm() share _progress: it is set
 * while one of them works, and a coroutine that finds a different object there after its co_await
 * drops its result. Value checks run beside them under _checkProgress, which is replaced with each
 * sheet shown. run() wraps the dialog in a sheet and returns the outcome, or nothing when the user
 * gave up.
 */
#include "ImportPreviewDialog.h"

#include "FilePicker.h"
#include "PluginRegistry.h"
#include "controls/AppAccessibility.h"
#include "controls/AppButton.h"
#include "controls/AppDivider.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppLayouts.h"
#include "controls/AppSheet.h"
#include "controls/AppText.h"
#include "utils/AppError.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "utils/Log.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QShortcut>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <tuple>

namespace {

AppText* boldText(const QString& text) {
    auto* t = new AppText(text, AppTextStyle::body);
    QFont f = t->font();
    f.setBold(true);
    t->setFont(f);
    return t;
}

// Only 1 takes the singular, so 0 gives "0 filas".
QString rowsText(qsizetype n) {
    return n == 1 ? QStringLiteral("1 fila") : QStringLiteral("%1 filas").arg(n);
}

} // namespace

// Builds the widgets in full before the first _updateState(), which touches nearly all of them,
// and only then starts reading the first sheet. The path, columns and settings are the dialog's
// own copies, because the coroutines go on using them after the constructor returns.
ImportPreviewDialog::ImportPreviewDialog(QString path, QStringList catalogColumns,
                                         columns::ColumnSettings catalogSettings, Mode mode, Finish onFinish,
                                         QWidget* parent)
    : QWidget(parent)
    , _path(std::move(path))
    , _catalogColumns(std::move(catalogColumns))
    , _catalogSettings(std::move(catalogSettings))
    , _mode(mode)
    , _onFinish(std::move(onFinish)) {
    const QString title =
        mode == Mode::newCatalog ? QStringLiteral("Importar catálogo") : QStringLiteral("Importar filas");
    setAccessibleName(title);
    setMinimumSize(560, 420);
    setProperty(appSheetGrowsToProperty, QSize(1200, 900));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 16);
    outer->setSpacing(10);
    auto* heading = new AppText(title, AppTextStyle::title);
    outer->addWidget(heading);
    _details = new AppText(QString(), AppTextStyle::small);
    _details->setColorRole(AppText::secondary());
    _details->setMaximumLines(1);
    outer->addWidget(_details);

    auto* options = new QHBoxLayout;
    // Only a new catalog gets a name field. When importing into a catalog there is none, so later
    // code tests _catalogName before using it.
    if (mode == Mode::newCatalog) {
        auto* label = new QLabel(QStringLiteral("Nombre del catálogo"));
        _catalogName = new QLineEdit;
        _catalogName->setAccessibleName(QStringLiteral("Nombre del catálogo"));
        label->setBuddy(_catalogName);
        connect(_catalogName, &QLineEdit::textChanged, this, [this] { _updateState(); });
        options->addWidget(label);
        options->addWidget(_catalogName, 1);
    }
    auto* sheetLabel = new QLabel(QStringLiteral("Hoja"));
    _sheetBox = new QComboBox;
    _sheetBox->setAccessibleName(QStringLiteral("Hoja del libro"));
    sheetLabel->setBuddy(_sheetBox);
    sheetLabel->setVisible(false);
    _sheetBox->setVisible(false);
    // activated comes only from a choice by the user, not from setCurrentIndex(), so _showSheet()
    // can set the current sheet without starting another reading. Choosing the sheet already shown
    // also emits it, hence the comparison with sheetIndex.
    connect(_sheetBox, &QComboBox::activated, this, [this, sheetLabel](int index) {
        Q_UNUSED(sheetLabel);
        if (_sheet && index != _sheet->sheetIndex)
            startDetached(load(index), QStringLiteral("importar: hoja"));
    });
    // The box carries its label as a property so that _showSheet() can show or hide both together.
    _sheetBox->setProperty("label", QVariant::fromValue<QObject*>(sheetLabel));
    options->addWidget(sheetLabel);
    options->addWidget(_sheetBox);
    options->addStretch(1);
    outer->addLayout(options);

    _busyBox = new QWidget;
    auto* busy = new QVBoxLayout(_busyBox);
    busy->setContentsMargins(0, 0, 0, 0);
    _busyText = new AppText(QString(), AppTextStyle::body);
    busy->addWidget(_busyText);
    _bar = new QProgressBar;
    _bar->setRange(0, 1000);
    _bar->setTextVisible(false);
    _bar->setFixedHeight(8);
    _bar->setAccessibleName(QStringLiteral("Progreso de la lectura"));
    busy->addWidget(_bar);
    outer->addWidget(_busyBox);
    // The work only updates counters in _progress; this timer samples them ten times a second
    // while the busy box is shown.
    _poll = new QTimer(this);
    _poll->setInterval(100);
    connect(_poll, &QTimer::timeout, this, [this] {
        if (!_progress) return;
        // At least 1, so that a total still at 0 does not divide by zero. The bar counts in
        // thousandths: 250 done of 2000 gives 125, and a done count beyond the total stays at
        // 1000.
        const qint64 total = std::max<qint64>(_progress->total.load(), 1);
        _bar->setValue(int(std::min<qint64>(1000, _progress->done.load() * 1000 / total)));
    });

    AppInlineMessageOptions errorOptions;
    errorOptions.boxed = true;
    errorOptions.icon = AppIcon(AppIconKind::errorCircle);
    _error = new AppInlineMessage(std::nullopt, errorOptions);
    outer->addWidget(_error);

    _count = new AppText(QString(), AppTextStyle::body);
    outer->addWidget(_count);
    _preview = new QTableWidget;
    _preview->setAccessibleName(QStringLiteral("Vista previa de las primeras filas"));
    _preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _preview->setSelectionMode(QAbstractItemView::NoSelection);
    _preview->setWordWrap(false);
    _preview->horizontalHeader()->setDefaultSectionSize(140);
    _preview->verticalHeader()->setDefaultSectionSize(24);
    // The preview and the column choices share the spare height 3 to 2.
    outer->addWidget(_preview, 3);

    _mappingTitle = boldText(QStringLiteral("Columnas"));
    outer->addWidget(_mappingTitle);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Tab goes straight to the choices instead of stopping at the scroll area first.
    scroll->setFocusPolicy(Qt::NoFocus);
    _mappingBox = new QWidget;
    _mapping = new QGridLayout(_mappingBox);
    _mapping->setContentsMargins(0, 0, 8, 0);
    _mapping->setHorizontalSpacing(10);
    _mapping->setVerticalSpacing(6);
    scroll->setWidget(_mappingBox);
    // The choices sit on the dialog's own background.
    scroll->viewport()->setAutoFillBackground(false);
    _mappingBox->setAutoFillBackground(false); // setWidget turned it on
    outer->addWidget(scroll, 2);
    _mappingScroll = scroll;
    // What would not convert to the columns' types: said, not blocking.
    AppInlineMessageOptions conversionOptions;
    conversionOptions.boxed = true;
    conversionOptions.tone = AppMessageTone::warning;
    conversionOptions.icon = AppIcon(AppIconKind::errorCircle);
    _conversion = new AppInlineMessage(std::nullopt, conversionOptions);
    outer->addWidget(_conversion);

    outer->addWidget(new AppDivider);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _cancel = new AppButton(
        QStringLiteral("Cancelar"), [this] { cancel(); }, {}, AppButtonVariant::text);
    // Created without an action; _updateState() gives it one once the import can start.
    _import = new AppButton(QStringLiteral("Importar"), {}, AppIcon(AppIconKind::check));
    buttons->addWidget(_cancel);
    buttons->addWidget(_import);
    outer->addLayout(buttons);

    // Escape stops a reading that runs, or closes the dialog without importing.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] { cancel(); });

    _updateState();
    startDetached(load(0), QStringLiteral("importar: lectura"));
}

// Asks running work to stop. The coroutines hold their own shared pointers to these objects, so
// the flags stay valid after the dialog is gone, and their QPointer tells them not to touch it.
ImportPreviewDialog::~ImportPreviewDialog() {
    if (_progress) _progress->cancelled = true;
    if (_checkProgress) _checkProgress->cancelled = true;
}

std::optional<QString> ImportPreviewDialog::conversionText() const {
    return _conversion->message();
}

std::optional<QString> ImportPreviewDialog::errorText() const {
    return _error->message();
}

// Used by both load() and confirm(). Each of them stops the timer and hides the box itself once
// its work has ended and is still current.
void ImportPreviewDialog::_showBusy(const QString& text) {
    _busyText->setText(text);
    _bar->setValue(0);
    _busyBox->setVisible(true);
    _poll->start();
}

// Reads one sheet and shows it. A new call cancels the work before it and puts its own object in
// _progress. If sheet 2 is chosen while sheet 1 is still being read, the reading of sheet 1
// resumes, finds that _progress is no longer its own and leaves without touching a widget.
QCoro::Task<void> ImportPreviewDialog::load(int sheetIndex) {
    QPointer<ImportPreviewDialog> self(this);
    if (_progress) _progress->cancelled = true;
    auto progress = std::make_shared<ImportProgress>();
    _progress = progress;
    _error->setMessage(std::nullopt);
    const QString fileName = QFileInfo(_path).fileName();
    _showBusy(QStringLiteral("Leyendo %1…").arg(fileName));
    _updateState();
    std::optional<ImportService::Sheet> sheet;
    // The handlers only record how the reading ended. Reacting means touching widgets, which has
    // to wait until the check below has shown that the dialog still exists.
    std::exception_ptr failure;
    bool cancelled = false;
    // A copy in the coroutine's frame, which stays valid if the dialog is destroyed during the
    // reading.
    const QString path = _path;
    QCoro::Task<ImportService::Sheet> reading = ImportService::readFile(path, sheetIndex, progress);
    try {
        sheet = co_await std::move(reading);
    } catch (const ImportCancelled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // The order of the tests matters: _progress is a member and may be read only when self shows
    // that the dialog is alive.
    if (!self || _progress != progress) co_return; // closed, or a newer reading took over
    // Cleared before _updateState() runs, since that takes a set _progress to mean work in
    // progress and withholds the import action.
    _progress.reset();
    _poll->stop();
    _busyBox->setVisible(false);
    // _sheet is not touched by a cancelled reading, so a sheet read earlier stays shown and can
    // still be imported.
    if (cancelled) {
        _updateState();
        co_return;
    }
    if (failure) {
        // The member errorText() hides the free function of the same name, hence the leading ::.
        Log::line(QStringLiteral("❌ Error al leer el archivo para importar: %1").arg(::errorText(failure)));
        // Dropped before _showSheet(), which without a sheet only empties the preview and the
        // choices and shows the file name.
        _sheet.reset();
        // This text survives the _updateState() below, because without a sheet that sets only the
        // tone of the message.
        _error->setMessage(QStringLiteral("No se puede importar %1: %2").arg(fileName, ::errorText(failure)));
        _showSheet();
        _updateState();
        co_return;
    }
    _sheet = std::move(sheet);
    Log::line(QStringLiteral("📋 Archivo leído para importar: %1 (%2 filas)")
                  .arg(fileName)
                  .arg(_sheet->table->rowCount()));
    _showSheet();
    _updateState();
}

// Rebuilds the preview and the choices from _sheet. The lists of widgets are emptied together with
// the layout that held those widgets, before anything here can trigger _updateState(), which would
// otherwise go through the old ones. The caller runs _updateState() afterwards.
void ImportPreviewDialog::_showSheet() {
    clearAppLayout(_mapping);
    // Checks of another sheet (or of none) no longer count.
    if (_checkProgress) _checkProgress->cancelled = true;
    // A new object instead of a reset flag: checks still running hold the old one, stay cancelled,
    // and can tell by comparing that they are out of date.
    _checkProgress = std::make_shared<ImportProgress>();
    _checks.clear();
    _checking.clear();
    _targetTypes.clear();
    _targets.clear();
    _types.clear();
    _proposals.clear();
    _names.clear();
    _preview->clear();
    _preview->setRowCount(0);
    _preview->setColumnCount(0);
    if (!_sheet) {
        _details->setText(QFileInfo(_path).fileName());
        return;
    }
    const ImportTable& table = *_sheet->table;
    _details->setText(QStringLiteral("%1 · %2").arg(_sheet->fileName, _sheet->details));
    // Filled only when empty, so a name the user typed survives a change of sheet. setText() emits
    // textChanged and so runs _updateState() at once; the column lists are empty at this point,
    // and load() runs it again when the mapping is complete.
    if (_catalogName && _catalogName->text().isEmpty()) _catalogName->setText(_sheet->suggestedName);

    // The sheet chooser, for workbooks of more than one sheet.
    const bool sheets = _sheet->sheetNames.size() > 1;
    // The readings all use the same path, so the box is filled when the count first differs and is
    // then left alone.
    if (_sheetBox->count() != _sheet->sheetNames.size()) {
        _sheetBox->clear();
        _sheetBox->addItems(_sheet->sheetNames);
    }
    _sheetBox->setCurrentIndex(_sheet->sheetIndex);
    _sheetBox->setVisible(sheets);
    if (auto* label = qobject_cast<QWidget*>(_sheetBox->property("label").value<QObject*>()))
        label->setVisible(sheets);

    // The first rows as they will be read.
    const int shown = int(std::min<qsizetype>(kPreviewRows, table.rowCount()));
    _preview->setColumnCount(table.columnCount());
    _preview->setHorizontalHeaderLabels(table.header);
    _preview->setRowCount(shown);
    for (int r = 0; r < shown; ++r) {
        for (int c = 0; c < table.columnCount(); ++c) {
            QString v = table.cell(r, c);
            // Long cells are cut for display only; the table that is imported keeps the full
            // value.
            if (v.size() > 200) v = v.left(200) + QStringLiteral("…");
            // replace() changes v itself, so the tooltip below gets the same shortened text with
            // spaces for line breaks.
            auto* item = new QTableWidgetItem(v.replace(u'\n', u' '));
            item->setToolTip(v);
            _preview->setItem(r, c, item);
        }
    }

    // One choice per file column.
    const QList<ImportService::ColumnChoice> initial = ImportService::defaultMapping(
        table.header, _mode == Mode::newCatalog ? QStringList() : _catalogColumns);
    auto* fileHead = boldText(QStringLiteral("Columna del archivo"));
    auto* targetHead = boldText(QStringLiteral("Destino"));
    auto* nameHead = boldText(QStringLiteral("Nombre de la nueva columna"));
    auto* typeHead = boldText(QStringLiteral("Tipo"));
    // The headings take row 0 of the grid, so the line of file column c is row c + 1.
    _mapping->addWidget(fileHead, 0, 0);
    _mapping->addWidget(targetHead, 0, 1);
    _mapping->addWidget(nameHead, 0, 2);
    _mapping->addWidget(typeHead, 0, 3);
    // Types proposed from the first rows' cells, so that dates and numbers
    // stay dates and numbers (and go out as such in an export).
    _proposals = ImportService::proposeColumns(table);
    // The four lists filled at the end of each pass run in parallel: index c in each belongs to
    // file column c. choices() and _updateState() rely on that.
    for (int c = 0; c < table.columnCount(); ++c) {
        const QString column = table.header[c];
        auto* label = new AppText(column, AppTextStyle::body);
        label->setMaximumLines(1);
        auto* box = new QComboBox;
        box->setAccessibleName(QStringLiteral("Destino de «%1»").arg(column));
        // On Linux a combo box is named by what it shows: screen readers read
        // the file column it is for from its label.
        label->setBuddy(box);
        if (_mode == Mode::intoCatalog) {
            // Catalog columns come first, so a column's index in _catalogColumns is also its index
            // in the box, which the preselection below uses. With three of them, 0 to 2 are the
            // columns, 3 is the separator, 4 is "Nueva columna" and 5 is "Omitir". Each entry's
            // data is its kind followed by its target.
            for (const QString& target : std::as_const(_catalogColumns))
                box->addItem(target, QVariantList{int(ImportService::ColumnChoice::existing), target});
            if (!_catalogColumns.isEmpty()) box->insertSeparator(box->count());
        }
        box->addItem(QStringLiteral("Nueva columna"),
                     QVariantList{int(ImportService::ColumnChoice::newColumn), {}});
        box->addItem(QStringLiteral("Omitir"), QVariantList{int(ImportService::ColumnChoice::skip), {}});
        auto* name = new QLineEdit(column.trimmed());
        name->setAccessibleName(QStringLiteral("Nombre de la nueva columna para «%1»").arg(column));
        name->setMaxLength(int(kImportMaxCellLength));
        const ImportService::ColumnChoice& choice = initial[c];
        int at = box->findText(QStringLiteral("Nueva columna"));
        if (choice.kind == ImportService::ColumnChoice::existing)
            at = int(_catalogColumns.indexOf(choice.target));
        box->setCurrentIndex(at);
        // Connected after the initial choice is set, so that building the form does not run
        // _updateState() once per column. The same holds for the type box below.
        connect(box, &QComboBox::currentIndexChanged, this, [this] { _updateState(); });
        connect(name, &QLineEdit::textChanged, this, [this] { _updateState(); });
        auto* type = new QComboBox;
        type->setAccessibleName(QStringLiteral("Tipo de la nueva columna para «%1»").arg(column));
        // Its column's heading stands above the first line only.
        describeUnlabelledCombo(type);
        // The list type is not offered, since this form has no field for a list's options and
        // choices() passes on only the type.
        for (columns::ColumnType t : columns::allTypes())
            if (t != columns::ColumnType::list) type->addItem(columns::typeLabel(t), int(t));
        // value(c) falls back to a default proposal if there is none for this column.
        type->setCurrentIndex(type->findData(int(_proposals.value(c).type)));
        connect(type, &QComboBox::currentIndexChanged, this, [this] { _updateState(); });
        // A catalog column's own type, where the type box stands for a new one.
        auto* targetType = new AppText(QString(), AppTextStyle::body);
        targetType->setMaximumLines(1);
        _mapping->addWidget(label, c + 1, 0);
        _mapping->addWidget(box, c + 1, 1);
        _mapping->addWidget(name, c + 1, 2);
        _mapping->addWidget(type, c + 1, 3);
        // Shares its grid cell with the type box; _updateState() keeps exactly one of the two
        // visible.
        _mapping->addWidget(targetType, c + 1, 3);
        _targets << box;
        _names << name;
        _types << type;
        _targetTypes << targetType;
    }
    _mapping->setColumnStretch(0, 1);
    _mapping->setColumnStretch(2, 1);
    // An empty last row takes the spare height and keeps the lines together at the top.
    _mapping->setRowStretch(table.columnCount() + 1, 1);
}

// Reads the form into one choice per file column, in file order. The target is the trimmed name
// field for a new column, the catalog column for an existing one and empty for a skipped one. The
// type is read from its box for all three kinds, even where that box is hidden or disabled.
QList<ImportService::ColumnChoice> ImportPreviewDialog::choices() const {
    QList<ImportService::ColumnChoice> out;
    for (int c = 0; c < _targets.size(); ++c) {
        const QVariantList data = _targets[c]->currentData().toList();
        ImportService::ColumnChoice choice;
        // An entry without data, such as the separator, or no selection at all counts as skipped.
        choice.kind = data.isEmpty() ? ImportService::ColumnChoice::skip
                                     : ImportService::ColumnChoice::Kind(data.value(0).toInt());
        choice.target = choice.kind == ImportService::ColumnChoice::newColumn ? _names[c]->text().trimmed()
                                                                              : data.value(1).toString();
        choice.setting.type = columns::ColumnType(_types[c]->currentData().toInt());
        // A new catalog's columns are required where every row has a value;
        // columns added to a catalog are optional (its rows have none).
        choice.setting.required = _mode == Mode::newCatalog && _proposals.value(c).complete;
        out << choice;
    }
    return out;
}

QString ImportPreviewDialog::countText() const {
    return _count->text();
}

// Brings the widgets in line with the current choices, the sheet and any running work. With a
// sheet it also overwrites the error message, so a caller that wants to show its own failure has
// to set it after this call.
void ImportPreviewDialog::_updateState() {
    const QList<ImportService::ColumnChoice> current = choices();
    for (int c = 0; c < _targets.size(); ++c) {
        const ImportService::ColumnChoice& choice = current[c];
        _names[c]->setEnabled(choice.kind == ImportService::ColumnChoice::newColumn);
        _types[c]->setEnabled(choice.kind == ImportService::ColumnChoice::newColumn);
        const bool existing = choice.kind == ImportService::ColumnChoice::existing;
        _types[c]->setVisible(!existing);
        _targetTypes[c]->setVisible(existing);
        if (existing) {
            const QString type = columns::typeLabel(_catalogSettings.typeOf(choice.target));
            _targetTypes[c]->setText(type);
            _targetTypes[c]->setAccessibleName(QStringLiteral("Tipo de «%1»: %2").arg(choice.target, type));
        }
    }
    _refreshConversions();
    QString problem;
    if (_sheet) {
        const qsizetype rows = _sheet->table->rowCount();
        // For 250 rows and 3 empty ones the text is "250 filas para importar (3 filas vacías
        // omitidas)", followed by the preview note if 250 exceeds kPreviewRows.
        QString count = rows == 0 ? QStringLiteral("El archivo no tiene filas que importar")
                                  : QStringLiteral("%1 para importar").arg(rowsText(rows));
        if (_sheet->table->skippedEmptyRows > 0)
            count += QStringLiteral(" (%1 vacías omitidas)").arg(rowsText(_sheet->table->skippedEmptyRows));
        if (rows > kPreviewRows)
            count += QStringLiteral(" · vista previa de las primeras %1").arg(kPreviewRows);
        _count->setText(count);
        _import->setLabel(rows > 0 ? QStringLiteral("Importar %1").arg(rowsText(rows))
                                   : QStringLiteral("Importar"));
        // Only one problem is shown at a time: the mapping comes first, then a missing catalog
        // name, then a file without rows.
        problem = ImportService::mappingProblem(current, _sheet->table->header,
                                                _mode == Mode::newCatalog ? QStringList() : _catalogColumns);
        if (problem.isEmpty() && _catalogName && _catalogName->text().trimmed().isEmpty())
            problem = QStringLiteral("El nombre es obligatorio");
        if (rows == 0 && problem.isEmpty())
            problem = QStringLiteral("El archivo no tiene filas que importar");
        // A mapping problem is shown as a warning while the file itself was read.
        _error->setTone(AppMessageTone::warning);
        _error->setMessage(problem.isEmpty() ? std::nullopt : std::optional<QString>(problem));
    } else {
        _count->setText(QString());
        _error->setTone(AppMessageTone::error);
    }
    // _progress matters even with a valid sheet, since the previous one stays on screen while
    // another is read or its rows are built.
    const bool ready = _sheet && !_progress && problem.isEmpty();
    _import->setAction(
        ready ? AppButton::Action([this] { startDetached(confirm(), QStringLiteral("importar")); })
              : AppButton::Action());
    _preview->setVisible(_sheet.has_value());
    _mappingScroll->setVisible(_sheet.has_value());
    _mappingTitle->setVisible(_sheet.has_value());
}

// Builds the rows from the current choices and finishes the dialog with them. It tests the sheet,
// running work and mapping again for itself; a second start while rows are being built ends at the
// _progress test.
QCoro::Task<void> ImportPreviewDialog::confirm() {
    QPointer<ImportPreviewDialog> self(this);
    if (!_sheet || _progress) co_return;
    const QList<ImportService::ColumnChoice> current = choices();
    const QStringList columns = _mode == Mode::newCatalog ? QStringList() : _catalogColumns;
    if (!ImportService::mappingProblem(current, _sheet->table->header, columns).isEmpty()) co_return;
    auto progress = std::make_shared<ImportProgress>();
    _progress = progress;
    _showBusy(QStringLiteral("Preparando %1…").arg(rowsText(_sheet->table->rowCount())));
    _updateState();
    std::optional<ImportService::Rows> rows;
    std::exception_ptr failure;
    bool cancelled = false;
    // The shared pointer keeps this table alive for the build even if the dialog closes or another
    // sheet replaces _sheet meanwhile.
    const std::shared_ptr<const ImportTable> table = _sheet->table;
    // A new catalog has no settings yet, so empty ones are passed, just as its list of columns is
    // empty.
    const columns::ColumnSettings settings =
        _mode == Mode::newCatalog ? columns::ColumnSettings() : _catalogSettings;
    QCoro::Task<ImportService::Rows> building = ImportService::buildRowsAsync(
        table, current, columns, progress, ImportService::formOf(_sheet->format), settings);
    try {
        rows = co_await std::move(building);
    } catch (const ImportCancelled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing is handed over if the dialog went away or a newly chosen sheet took over _progress
    // during the build.
    if (!self || _progress != progress) co_return;
    _progress.reset();
    _poll->stop();
    _busyBox->setVisible(false);
    if (cancelled) {
        _updateState();
        co_return;
    }
    if (failure) {
        // Has to come before the message is set: the sheet is still there, so this call replaces
        // the error text with the state of the mapping.
        _updateState();
        _error->setTone(AppMessageTone::error);
        _error->setMessage(::errorText(failure));
        co_return;
    }
    Outcome outcome;
    outcome.catalogName = _catalogName ? _catalogName->text().trimmed() : QString();
    outcome.rows = std::move(*rows);
    // Kept as the last step, because the callback may close the dialog.
    _finish(std::move(outcome));
}

// Composes the note from the results in _checks and starts the checks that are still needed. A
// column without a result is listed as pending; when its check ends, _check() stores the result
// and calls this again, which then finds it.
void ImportPreviewDialog::_refreshConversions() {
    if (!_sheet) {
        _conversion->setMessage(std::nullopt);
        return;
    }
    const QList<ImportService::ColumnChoice> current = choices();
    const columns::ColumnSettings settings =
        _mode == Mode::newCatalog ? columns::ColumnSettings() : _catalogSettings;
    QStringList lines;
    QStringList pending;
    // Checks start once the note is set: one that ends at once refreshes the
    // note itself, and must not be overwritten by this pass's older view.
    QList<std::tuple<int, columns::ColumnSetting, QString>> toStart;
    for (int c = 0; c < current.size(); ++c) {
        const std::optional<columns::ColumnSetting> setting = ImportService::settingFor(current[c], settings);
        // Skipped columns have no setting to check against, and text columns are not checked.
        if (!setting || setting->type == columns::ColumnType::text) continue;
        const QString column = _sheet->table->header.value(c);
        const QString type = columns::typeLabel(setting->type);
        // A result belongs to a file column, a type and the type's options. Switching a column to
        // another type and back finds the earlier result again, and the index keeps two columns
        // with the same heading apart. The options are joined with a control character so that
        // ordinary punctuation in them does not blur their borders.
        const QString key = QStringLiteral("%1|%2|%3")
                                .arg(c)
                                .arg(columns::typeKey(setting->type), setting->options.join(QChar(0x1F)));
        const auto found = _checks.constFind(key);
        if (found == _checks.constEnd()) {
            pending << QStringLiteral("«%1»").arg(column);
            // _checking holds the keys of checks already under way. This runs at every edit, for
            // example at each letter typed in a name, and would otherwise start the same check
            // again.
            if (!_checking.contains(key)) {
                _checking.insert(key);
                toStart.append({c, *setting, key});
            }
            continue;
        }
        if (found->failed == 0) continue;
        QStringList examples;
        for (const QString& v : found->examples)
            examples << QStringLiteral("«%1»").arg(v.size() > 60 ? v.left(60) + QStringLiteral("…") : v);
        // More values than the examples may differ from them.
        if (found->examples.size() == ImportService::kCheckExamples && found->failed > found->examples.size())
            examples << QStringLiteral("…");
        const QString shown = examples.join(QStringLiteral(", "));
        lines << (found->failed == 1
                      ? QStringLiteral(
                            "1 valor de «%1» no se puede leer como %2 y se importará tal cual: %3.")
                            .arg(column, type, shown)
                      : QStringLiteral(
                            "%1 valores de «%2» no se pueden leer como %3 y se importarán tal cual: %4.")
                            .arg(QString::number(found->failed), column, type, shown));
    }
    // Added only when some value failed, so a note that lists nothing but pending columns does not
    // carry it.
    if (!lines.isEmpty()) lines << QStringLiteral("Puedes importar igualmente.");
    if (!pending.isEmpty())
        lines.prepend(
            QStringLiteral("Comprobando los valores de %1…").arg(pending.join(QStringLiteral(", "))));
    _conversion->setMessage(lines.isEmpty() ? std::nullopt
                                            : std::optional<QString>(lines.join(QStringLiteral("\n"))));
    for (const auto& [column, setting, key] : toStart)
        startDetached(_check(column, setting, key), QStringLiteral("importar: comprobar valores"));
}

// Checks one column in the background and caches the result under key. The parameters are taken by
// value because the coroutine outlives the caller's toStart list, whose elements would be gone
// after the first suspension.
QCoro::Task<void> ImportPreviewDialog::_check(int fileColumn, columns::ColumnSetting setting, QString key) {
    QPointer<ImportPreviewDialog> self(this);
    if (!_sheet) co_return;
    const std::shared_ptr<const ImportTable> table = _sheet->table;
    // The checks of a sheet share this object, so one flag stops them all.
    const std::shared_ptr<ImportProgress> progress = _checkProgress;
    QCoro::Task<ImportService::ColumnCheck> checking = ImportService::checkColumnAsync(
        table, fileColumn, setting, ImportService::formOf(_sheet->format), progress);
    // Keeps its default value if the check throws an error. That value is stored like a result, so
    // the column stops being listed as pending and the check is not repeated for this key.
    ImportService::ColumnCheck result;
    try {
        result = co_await std::move(checking);
    } catch (const ImportCancelled&) {
        co_return; // the dialog or its sheet went
    } catch (const std::exception& e) {
        // Nothing listed is nothing lost: the import converts what it can all the same.
        Log::line(
            QStringLiteral("⚠️ No se pudieron comprobar los valores para importar: %1").arg(e.what()));
    }
    // Drops the result if the dialog is gone or another sheet is shown. The key needs no removal
    // then, since _showSheet() has already emptied _checking.
    if (!self || !_sheet || _sheet->table != table || _checkProgress != progress) co_return;
    _checking.remove(key);
    _checks.insert(key, result);
    _refreshConversions();
}

// Serves both the button and Escape. During work over a sheet already read it only sets the flag,
// and the coroutine tidies up when it resumes; with no work running it closes the dialog.
void ImportPreviewDialog::cancel() {
    if (_progress) {
        // The first press stops a reading that runs; the dialog stays to say so.
        _progress->cancelled = true;
        // During the first reading there is no sheet to return to, so the same press also ends the
        // dialog.
        if (!_sheet) {
            _finish(std::nullopt);
            return;
        }
        return;
    }
    _finish(std::nullopt);
}

// Calls the callback at most once, so a repeated Escape or a late result after cancelling has no
// effect. An empty outcome means that nothing is to be imported.
void ImportPreviewDialog::_finish(std::optional<Outcome> outcome) {
    if (_finished) return;
    _finished = true;
    if (_onFinish) _onFinish(std::move(outcome));
}

// Asks for a file if no path is given, shows the dialog and waits for it to close. The page may be
// destroyed during each wait, so it is tested again after every co_await.
QCoro::Task<std::optional<ImportPreviewDialog::Outcome>>
ImportPreviewDialog::run(QPointer<QWidget> page, QStringList catalogColumns, Mode mode, QString path,
                         columns::ColumnSettings catalogSettings) {
    if (!page) co_return std::nullopt;
    if (path.isEmpty()) {
        auto picker = PluginRegistry::instance().get<FilePicker>();
        if (!picker) co_return std::nullopt;
        FilePickRequest request;
        request.title = mode == Mode::newCatalog ? QString::fromUtf8("Importar catálogo")
                                                 : QString::fromUtf8("Importar filas");
        request.nameFilters = ImportService::nameFilters();
        const QStringList paths = co_await picker->pickFiles(request);
        if (!page || paths.isEmpty()) co_return std::nullopt;
        // Only the first chosen file is imported.
        path = paths.first();
    }
    // Shared by this coroutine, the builder and the dialog's callback, so it stays valid whichever
    // of them is the last to use it.
    auto result = std::make_shared<std::optional<Outcome>>();
    // The callback is created before the dialog it has to close, so it looks the dialog up here;
    // the builder fills this in right after construction.
    auto dialog = std::make_shared<QPointer<QWidget>>();
    std::function<QWidget*()> builder = [path, catalogColumns, catalogSettings, mode, result,
                                         dialog]() -> QWidget* {
        auto* d = new ImportPreviewDialog(path, catalogColumns, catalogSettings, mode,
                                          [result, dialog](std::optional<Outcome> o) {
                                              *result = std::move(o);
                                              if (!*dialog) return;
                                              if (AppSheet* sheet = AppSheet::of(*dialog))
                                                  sheet->closeWith(QVariant(true));
                                          });
        *dialog = d;
        return d;
    };
    co_await showAppDialog(page, builder, false);
    if (!page) co_return std::nullopt;
    // Still empty if the sheet was closed without the callback, which callers therefore see as a
    // cancelled import.
    std::optional<Outcome> out = std::move(*result);
    co_return out;
}
