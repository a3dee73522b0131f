/*
 * Lets the user settle a row changed both here and on the server, field by field. The constructor
 * sorts the conflicts into three kinds: a local deletion, values of the row, which become entries
 * in `_fields`, and the rest, which are only listed. `result` reads the checked buttons and `save`
 * hands its answer to the callback. The server's version is checked from the start, so saving
 * without touching anything keeps the server's values and the row.
 */
#include "ResolveConflictDialog.h"

#include "controls/AppDialog.h"
#include "controls/AppText.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// A value of a conflict as the user reads it ("(vacío)" for none).
QString shown(const json::Value* v) {
    if (!v || v->isNull()) return QStringLiteral("(vacío)");
    const QString text = v->isString() ? v->stringRef() : v->textForm();
    return text.isEmpty() ? QStringLiteral("(vacío)") : text;
}

// Unlike `shown`, this gives the value to be stored, so a missing or null one becomes an empty
// string and not "(vacío)".
QString textOf(const json::Value* v) {
    if (!v || v->isNull()) return {};
    return v->isString() ? v->stringRef() : v->textForm();
}

// The id is what `result` later reads from the group, so it must match the `Choice` value, or 0 to
// keep and 1 to delete for the deletion group.
QRadioButton* option(const QString& text, QButtonGroup* group, int id, QVBoxLayout* into) {
    auto* b = new QRadioButton(text);
    b->setAccessibleName(text);
    group->addButton(b, id);
    into->addWidget(b);
    return b;
}

} // namespace

ResolveConflictDialog::ResolveConflictDialog(CatalogRow row, json::Array conflicts, Callback onResolve,
                                             QWidget* parent)
    : QWidget(parent)
    , _row(std::move(row))
    , _onResolve(std::move(onResolve)) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* intro = new AppText(QStringLiteral("Esta fila cambió en este equipo y en el servidor a la vez. "
                                             "Elige qué valor se queda en cada campo."),
                              AppTextStyle::body);
    intro->setWordWrap(true);
    column->addWidget(intro);
    QStringList others; // conflicts outside the row's values: the server's value stays
    for (const json::Value& item : conflicts) {
        const json::Object& c = item.toObject();
        const QString field = c.value(u"field").textForm();
        if (field == QLatin1String("_deleted")) {
            auto* box = new QGroupBox(QStringLiteral("Fila eliminada en este equipo"));
            box->setAccessibleName(box->title());
            auto* lines = new QVBoxLayout(box);
            auto* note = new AppText(QStringLiteral("La eliminaste aquí mientras otra persona la cambiaba; "
                                                    "el servidor la ha conservado."),
                                     AppTextStyle::small);
            note->setWordWrap(true);
            lines->addWidget(note);
            // Stays null when the row wasn't deleted here, and the other methods take that as no
            // deletion to decide.
            _deletion = new QButtonGroup(this);
            option(QStringLiteral("Conservar la fila"), _deletion, 0, lines)->setChecked(true);
            option(QStringLiteral("Eliminar la fila"), _deletion, 1, lines);
            column->addWidget(box);
            continue;
        }
        if (!field.startsWith(QLatin1String("Data.")) && !field.startsWith(QLatin1String("data."))) {
            others << field;
            continue;
        }
        Field f;
        // Both accepted prefixes are 5 characters long, so "Data.Precio" gives the column
        // "Precio".
        f.column = field.mid(5);
        f.yours = textOf(c.find(u"yours"));
        f.theirs = textOf(c.find(u"theirs"));
        auto* box = new QGroupBox(f.column);
        box->setAccessibleName(QStringLiteral("Campo %1").arg(f.column));
        auto* lines = new QVBoxLayout(box);
        auto* base = new AppText(QStringLiteral("Valor de partida: %1").arg(shown(c.find(u"base"))),
                                 AppTextStyle::small);
        base->setColorRole(AppText::secondary());
        base->setWordWrap(true);
        lines->addWidget(base);
        f.group = new QButtonGroup(this);
        option(QStringLiteral("Tu versión: %1").arg(shown(c.find(u"yours"))), f.group, int(Choice::yours),
               lines);
        option(QStringLiteral("Versión del servidor: %1").arg(shown(c.find(u"theirs"))), f.group,
               int(Choice::theirs), lines)
            ->setChecked(true);
        option(QStringLiteral("Otro valor"), f.group, int(Choice::other), lines);
        // Starts with the local value, so the user can edit it instead of typing it all again.
        f.other = new QLineEdit(f.yours);
        f.other->setAccessibleName(QStringLiteral("Otro valor para %1").arg(f.column));
        f.other->setEnabled(false);
        lines->addWidget(f.other);
        QLineEdit* other = f.other;
        // The signal comes for the button switched off as well as for the one switched on, so this
        // one handler also disables the field when another option is chosen.
        connect(f.group, &QButtonGroup::idToggled, other, [other](int id, bool on) {
            if (id == int(Choice::other)) other->setEnabled(on);
        });
        column->addWidget(box);
        _fields.append(f);
    }
    if (!others.isEmpty()) {
        auto* note = new AppText(
            QStringLiteral("También cambió en ambos sitios: %1. Se conserva la versión del servidor.")
                .arg(others.join(QStringLiteral(", "))),
            AppTextStyle::small);
        note->setWordWrap(true);
        column->addWidget(note);
    }
    auto* dialog =
        new AppDialog(QStringLiteral("Resolver conflicto"), body,
                      {AppDialogAction{QStringLiteral("Cancelar"), [this] { AppDialog::closeSheetOf(this); }},
                       AppDialogAction{QStringLiteral("Guardar"), [this] { save(); }, true}},
                      _fields.size() + (_deletion ? 1 : 0) > 3); // a few fields fit; more scroll
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(dialog);
    setAccessibleName(QStringLiteral("Resolver conflicto"));
    setMinimumWidth(440);
}

// Does in code what a click does: checking the button also enables or disables the text field
// through the signal. An index out of range is ignored, and `otherValue` is used only with
// `Choice::other`.
void ResolveConflictDialog::choose(int i, Choice choice, const QString& otherValue) {
    if (i < 0 || i >= _fields.size()) return;
    if (auto* b = _fields[i].group->button(int(choice))) b->setChecked(true);
    if (choice == Choice::other) _fields[i].other->setText(otherValue);
}

void ResolveConflictDialog::chooseDeletion(bool deleteRow) {
    if (_deletion) _deletion->button(deleteRow ? 1 : 0)->setChecked(true);
}

std::optional<OrderedStringMap> ResolveConflictDialog::result() const {
    // Deleting wins over every field choice. An empty optional means "delete the row", not
    // "cancelled".
    if (_deletion && _deletion->checkedId() == 1) return std::nullopt;
    // Starting from the whole row keeps the columns without a conflict as they were; only the
    // conflicting ones are overwritten below.
    OrderedStringMap data = _row.data;
    for (const Field& f : _fields) {
        const int id = f.group->checkedId();
        const QString value = id == int(Choice::yours)   ? f.yours
                              : id == int(Choice::other) ? f.other->text()
                                                         : f.theirs;
        data.insert(f.column, value);
    }
    return data;
}

void ResolveConflictDialog::save() {
    const std::optional<OrderedStringMap> chosen = result();
    // Runs before the sheet closes, while the dialog still exists. "Cancelar" closes the sheet
    // without calling it.
    if (_onResolve) _onResolve(chosen);
    AppDialog::closeSheetOf(this);
}
