#pragma once

#include <QWidget>

class AppTextField;

// When a form validates a field on its own.
enum class AppValidationMode {
    disabled,          // only when the form is asked to validate
    always,            // after every change, from the start
    onUserInteraction, // after every change, once the user has edited the field
};

// A container for fields that are validated together. validate() runs the
// validator of every AppTextField inside the form and shows the errors.
class AppForm : public QWidget {
    Q_OBJECT
public:
    explicit AppForm(QWidget* parent = nullptr);

    // True when every field is valid.
    bool validate();
    // Clears the errors and the "touched" marks of every field.
    void resetValidation();
    void setValidationMode(AppValidationMode mode) { _mode = mode; }
    AppValidationMode validationMode() const { return _mode; }

    QList<AppTextField*> fields() const;
    // The form enclosing `widget`, if any.
    static AppForm* of(const QWidget* widget);

private:
    AppValidationMode _mode = AppValidationMode::disabled;
};
