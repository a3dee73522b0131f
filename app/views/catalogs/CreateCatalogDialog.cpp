/*
 * Collects a new catalog's name, description and columns in a form and hands them to a creation
 * callback that runs as a coroutine. Both the "Crear" button and the done key in the columns field
 * lead to submit(), which validates, reads the controllers and starts _create() detached.
 * _create() awaits the callback, then either shows its refusal in the dialog or closes the sheet.
 * The _busy flag ties the two together, so one dialog has at most one creation running.
 */
#include "CreateCatalogDialog.h"

#include "controls/AppButton.h"
#include "controls/AppDialog.h"
#include "controls/AppForm.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppTextController.h"
#include "controls/AppTextField.h"

#include "utils/Async.h"

#include <QPointer>
#include <QVBoxLayout>

// "Nombre, , Precio," splits into four parts and gives Nombre and Precio. A repeated name stays
// repeated, and a blank text gives an empty list. EditCatalogDialog::save() uses the same
// function.
QStringList parseCatalogColumns(const QString& text) {
    QStringList out;
    for (const QString& part : text.split(u','))
        if (const QString t = part.trimmed(); !t.isEmpty()) out << t;
    return out;
}

CreateCatalogDialog::CreateCatalogDialog(Callback onCreate, QWidget* parent)
    : QWidget(parent)
    , _onCreate(std::move(onCreate)) {
    _name = new AppTextController({}, this);
    _description = new AppTextController({}, this);
    _columns = new AppTextController({}, this);
    _form = new AppForm;
    _form->setFixedWidth(400);
    auto* column = new QVBoxLayout(_form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    _error = new AppInlineMessage;
    column->addWidget(_error);

    AppTextFieldOptions name;
    name.controller = _name;
    name.label = QStringLiteral("Nombre");
    name.inputAction = AppInputAction::next;
    name.autofocus = true;
    name.validator = [](const std::optional<QString>& v) -> std::optional<QString> {
        // A name of spaces only passes: the caller trims it.
        if (!v || v->isEmpty()) return QStringLiteral("El nombre es obligatorio");
        return std::nullopt;
    };
    column->addWidget(new AppTextField(name));
    AppTextFieldOptions description;
    description.controller = _description;
    description.label = QStringLiteral("Descripción");
    description.minLines = 3;
    description.maxLines = 3;
    column->addWidget(new AppTextField(description));
    AppTextFieldOptions columns;
    columns.controller = _columns;
    columns.label = QStringLiteral("Columnas separadas por comas");
    columns.placeholder = QStringLiteral("Ej: Nombre, Precio, Categoría");
    columns.inputAction = AppInputAction::done;
    columns.onSubmitted = [this](const QString&) { submit(); };
    column->addWidget(new AppTextField(columns));

    _dialog =
        new AppDialog(QStringLiteral("Nuevo catálogo"), _form,
                      {AppDialogAction{QStringLiteral("Cancelar"), [this] { AppDialog::closeSheetOf(this); }},
                       AppDialogAction{QStringLiteral("Crear"), [this] { submit(); }, true}},
                      true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_dialog);
    setAccessibleName(QStringLiteral("Nuevo catálogo"));
}

// True means that the creation was started, not that it succeeded. The buttons are disabled while
// one runs, but the done key still gets here, so _busy has to be checked too.
bool CreateCatalogDialog::submit() {
    if (_busy || !_form->validate()) return false;
    startDetached(_create(_name->text().trimmed(), _description->text().trimmed(),
                          parseCatalogColumns(_columns->text())),
                  QStringLiteral("creación de catálogo"));
    return true;
}

// The texts are taken by value so that the coroutine owns them across the suspension.
QCoro::Task<void> CreateCatalogDialog::_create(QString name, QString description, QStringList columns) {
    QPointer<CreateCatalogDialog> self(this);
    std::optional<QString> refusal;
    if (_onCreate) {
        _busy = true;
        _error->setMessage(std::nullopt);
        for (AppButton* b : _dialog->actionButtons())
            b->setEnabled(false);
        refusal = co_await _onCreate(name, description, columns);
        // The dialog may have been destroyed during the wait, so no member may be touched before
        // this check.
        if (!self) co_return;
        _busy = false;
        for (AppButton* b : _dialog->actionButtons())
            b->setEnabled(true);
    }
    // Without a callback there is no refusal, and the dialog simply closes.
    if (refusal) {
        _error->setMessage(*refusal);
        co_return;
    }
    AppDialog::closeSheetOf(this);
}
