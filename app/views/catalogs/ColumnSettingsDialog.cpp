/*
 * Edits the type, required mark and list options of one catalog column and applies the result. The
 * form turns its controls into a setting on request and signals each change; the dialog coroutine
 * copies that setting into a shared value, so it still has it once the dialog closes. A confirmed
 * setting goes on to the second coroutine, which previews the conversion, asks again only if some
 * values cannot be converted, and then hands the setting to the view model. Both coroutines take
 * guarded pointers and test them again after a dialog, because the objects may be gone by then.
 */
#include "ColumnSettingsDialog.h"

#include "controls/AppCheckboxTile.h"
#include "controls/AppDialog.h"
#include "viewmodels/CatalogDetailViewModel.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <memory>

namespace {

// "Nuevo, Usado" ↔ the options, in order, blanks and repeats left out.
QStringList optionsOf(const QString& text) {
    // Order of first appearance is kept and the comparison is case-sensitive: "Nuevo, , Usado,
    // Nuevo" gives Nuevo and Usado, while "nuevo" would count as another option.
    QStringList out;
    for (const QString& part : text.split(u','))
        if (const QString o = part.trimmed(); !o.isEmpty() && !out.contains(o)) out << o;
    return out;
}

} // namespace

ColumnSettingsForm::ColumnSettingsForm(const QString& column, const columns::ColumnSetting& setting,
                                       QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout;
    _type = new QComboBox;
    _type->setAccessibleName(QStringLiteral("Tipo de %1").arg(column));
    // Each entry carries its enum value as item data, so reading the choice back depends on
    // neither the label nor the position.
    for (columns::ColumnType t : columns::allTypes())
        _type->addItem(columns::typeLabel(t), int(t));
    // findData gives -1 for a type that is not in the list; the first entry is then selected
    // instead of none.
    _type->setCurrentIndex(std::max(0, _type->findData(int(setting.type))));
    form->addRow(QStringLiteral("Tipo"), _type);
    _options = new QLineEdit(setting.options.join(QStringLiteral(", ")));
    _options->setAccessibleName(QStringLiteral("Opciones de %1, separadas por comas").arg(column));
    _options->setPlaceholderText(QStringLiteral("Nuevo, Usado, Prestado"));
    form->addRow(QStringLiteral("Opciones"), _options);
    // The label exists only once addRow has made it; it is kept so that it can be hidden together
    // with its field.
    _optionsRow = form->labelForField(_options);
    layout->addLayout(form);
    // The tile reports the wish; the form takes it.
    _required = new AppCheckboxTile(QStringLiteral("Obligatoria"),
                                    QStringLiteral("Cada fila debe dar un valor en esta columna"),
                                    setting.required, [this](bool wanted) {
                                        // The value must be set before the signal, since listeners
                                        // read it back through setting().
                                        _required->setValue(wanted);
                                        emit changed();
                                    });
    _required->setAccessibleName(QStringLiteral("%1 es obligatoria").arg(column));
    layout->addWidget(_required);
    connect(_type, &QComboBox::currentIndexChanged, this, [this] {
        _showOptions();
        emit changed();
    });
    connect(_options, &QLineEdit::textChanged, this, &ColumnSettingsForm::changed);
    // The initial index was set before the signal was connected, so the options row needs this
    // first call.
    _showOptions();
}

columns::ColumnSetting ColumnSettingsForm::setting() const {
    columns::ColumnSetting s;
    s.type = columns::ColumnType(_type->currentData().toInt());
    s.required = _required->value();
    // Text typed for a list stays in the hidden field but is left out for other types. The limit
    // counts options after blanks and repeats are dropped.
    if (s.type == columns::ColumnType::list)
        s.options = optionsOf(_options->text()).mid(0, columns::kMaxListOptions);
    return s;
}

void ColumnSettingsForm::_showOptions() {
    const bool list = columns::ColumnType(_type->currentData().toInt()) == columns::ColumnType::list;
    _options->setVisible(list);
    if (_optionsRow) _optionsRow->setVisible(list);
}

QCoro::Task<void> editColumnSettings(QPointer<QWidget> context, QPointer<CatalogDetailViewModel> state,
                                     QString column) {
    if (!context || !state) co_return;
    // The form goes with its dialog: what it holds is kept as it changes.
    auto chosen = std::make_shared<columns::ColumnSetting>(state->catalog().columnSettings.of(column));
    auto* form = new ColumnSettingsForm(column, *chosen);
    // The lambda shares ownership of the value, and the form as context ends the connection with
    // it.
    QObject::connect(form, &ColumnSettingsForm::changed, form, [form, chosen] { *chosen = form->setting(); });
    const QString title = QStringLiteral("Columna «%1»").arg(column);
    const bool save = co_await AppDialog::confirm(context, QStringLiteral("Guardar"), form, title);
    if (!save || !context || !state) co_return;
    const columns::ColumnSetting setting = *chosen;
    co_await applyColumnSettings(context, state, column, setting);
}

QCoro::Task<void> applyColumnSettings(QPointer<QWidget> context, QPointer<CatalogDetailViewModel> state,
                                      QString column, columns::ColumnSetting setting) {
    // An unchanged setting ends here, with no preview and no question.
    if (!context || !state || state->catalog().columnSettings.of(column) == setting) co_return;
    const columns::Conversion conversion = state->previewColumnSetting(column, setting);
    if (!conversion.failed.isEmpty()) {
        QStringList shown;
        // With 7 failures, five values and "…" are shown, while the message still counts 7.
        for (const columns::Unconverted& u : conversion.failed.mid(0, 5))
            shown << QStringLiteral("«%1»").arg(u.value);
        if (conversion.failed.size() > 5) shown << QStringLiteral("…");
        const QString values = shown.join(QStringLiteral(", "));
        const QString type = columns::typeLabel(setting.type);
        const QString message =
            (conversion.failed.size() == 1
                 ? QStringLiteral("1 valor de «%1» no se puede leer como %2 y se quedará como está: %3.")
                       .arg(column, type, values)
                 : QStringLiteral(
                       "%1 valores de «%2» no se pueden leer como %3 y se quedarán como están: %4.")
                       .arg(QString::number(conversion.failed.size()), column, type, values)) +
            QStringLiteral(" ¿Cambiar la columna de todos modos? Puedes deshacerlo con Deshacer.");
        const bool go = co_await AppDialog::confirm(context, QStringLiteral("Cambiar"), message,
                                                    QStringLiteral("Cambiar el tipo de columna"));
        // Declining leaves the column as it was. Only the state is needed from here on.
        if (!go || !state) co_return;
    }
    state->setColumnSetting(column, setting);
}
