#pragma once

#include <QAccessible>
#include <QComboBox>
#include <QStringList>
#include <QWidget>

namespace testing_support {

// The names of the labels a screen reader reads for `widget`: Qt's Label
// relations, which the Linux bridge gives as "labelled-by".
inline QStringList accessibleLabelsOf(QWidget* widget) {
    QStringList names;
    QAccessibleInterface* self = QAccessible::queryAccessibleInterface(widget);
    if (!self) return names;
    for (const auto& [target, relation] : self->relations(QAccessible::Label))
        if (target) names << target->text(QAccessible::Name);
    return names;
}

// What a screen reader on Linux reads of what `box` is for (the box itself is
// named there by the text it shows): its labels, else its description.
inline QString spokenPurposeOf(QComboBox* box) {
    const QStringList labels = accessibleLabelsOf(box);
    if (!labels.isEmpty()) return labels.join(u' ');
    QAccessibleInterface* self = QAccessible::queryAccessibleInterface(box);
    return self ? self->text(QAccessible::Description) : QString();
}

// The accessible names of the combo boxes under `root`, shown with it, for
// which a screen reader on Linux has nothing to say what they are for.
inline QStringList combosWithoutPurpose(QWidget* root) {
    QStringList out;
    for (QComboBox* box : root->findChildren<QComboBox*>())
        if (box->isVisibleTo(root) && spokenPurposeOf(box).trimmed().isEmpty()) out << box->accessibleName();
    return out;
}

} // namespace testing_support
