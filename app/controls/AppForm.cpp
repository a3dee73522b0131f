/*
 * Looks its fields up in the widget tree on each call, so fields added later need no registration.
 */
#include "AppForm.h"

#include "AppTextField.h"

AppForm::AppForm(QWidget* parent)
    : QWidget(parent) {}

QList<AppTextField*> AppForm::fields() const {
    QList<AppTextField*> out;
    // findChildren also reaches the fields of nested forms; only those whose nearest form is this
    // one count.
    for (AppTextField* field : findChildren<AppTextField*>())
        if (AppForm::of(field) == this) out << field;
    return out;
}

bool AppForm::validate() {
    bool ok = true;
    // A truthy result means an error; the loop goes on after one so that the remaining fields are
    // validated too.
    for (AppTextField* field : fields())
        if (field->validate()) ok = false;
    return ok;
}

void AppForm::resetValidation() {
    for (AppTextField* field : fields())
        field->resetValidation();
}

AppForm* AppForm::of(const QWidget* widget) {
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* form = qobject_cast<AppForm*>(w)) return form;
    return nullptr;
}
