#pragma once

#include "AppForm.h"
#include "theme/AppIcon.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class AppFieldFrame;
class AppIconButton;
class AppText;
class AppTextController;
class QHBoxLayout;
class QLineEdit;
class QPlainTextEdit;
class QValidator;

// What Return does in a one-line field besides the submit action.
enum class AppInputAction { none, next, done };

struct AppTextFieldOptions {
    using Validator = std::function<std::optional<QString>(const std::optional<QString>&)>;
    using TextAction = std::function<void(const QString&)>;

    AppTextController* controller = nullptr; // without one the field keeps its own
    QString initialValue{};                  // text of a field without controller
    QString label{};                         // above the field
    QString placeholder{};
    QString accessibleName{}; // what a screen reader calls the field; else the label, else the placeholder
    QString helperText{};     // under the field while there is no error
    AppIcon prefixIcon{};
    Validator validator{};
    TextAction onChanged{};   // after each edit, with the whole text
    TextAction onSubmitted{}; // when the user presses Return
    bool obscureText = false;
    bool obscureToggle = false; // adds the show/hide button to an obscured field
    bool autocorrect = true;
    QStringList autofillHints{};
    AppInputAction inputAction = AppInputAction::none;
    QValidator* inputFilter = nullptr; // the field takes ownership
    Qt::InputMethodHints inputHints = Qt::ImhNone;
    bool autofocus = false;
    bool enabled = true;
    int minLines = 1;
    int maxLines = 1; // more than one line makes the field multi-line
    AppValidationMode validationMode = AppValidationMode::disabled;
};

// A labelled text field that takes part in the validation of its enclosing
// AppForm. Its value is always the text on screen: edits and changes made to
// the controller by code both reach it. An error from the validator turns the
// outline red and replaces the helper text.
class AppTextField : public QWidget {
    Q_OBJECT
public:
    explicit AppTextField(const AppTextFieldOptions& options = {}, QWidget* parent = nullptr);
    ~AppTextField() override;

    QString text() const { return _value; }
    // Hands the field another controller (nullptr: a controller of its own).
    void setController(AppTextController* controller);
    AppTextController* controller() const;

    // Runs the validator and shows the outcome; returns the error, if any.
    std::optional<QString> validate();
    void resetValidation();
    std::optional<QString> errorText() const { return _error; }
    bool isTouched() const { return _touched; }

    // Resets the obscured state to `obscure`.
    void setObscureText(bool obscure);
    bool isObscured() const { return _obscured; }
    void setValidator(AppTextFieldOptions::Validator validator);
    void setValidationMode(AppValidationMode mode) { _options.validationMode = mode; }
    void setHelperText(const QString& text);
    void setOnChanged(AppTextFieldOptions::TextAction action) { _options.onChanged = std::move(action); }
    void setOnSubmitted(AppTextFieldOptions::TextAction action) { _options.onSubmitted = std::move(action); }
    AppTextFieldOptions options() const { return _options; }

    QLineEdit* lineEdit() const { return _line; }
    QPlainTextEdit* textEdit() const { return _multi; }
    // The focusable editor (line or multi-line).
    QWidget* editor() const;
    AppIconButton* obscureToggleButton() const { return _toggle; }
    AppFieldFrame* frame() const { return _frame; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _onControllerText(const QString& text);
    void _onUserEdit(const QString& text);
    void _autovalidate();
    void _setEditorText(const QString& text);
    void _applyObscured();
    void _showState();

    AppTextFieldOptions _options;
    QPointer<AppTextController> _controller;
    AppTextController* _ownController = nullptr;
    QMetaObject::Connection _controllerConnection;
    QString _value;
    std::optional<QString> _error;
    bool _touched = false;
    bool _obscured = false;
    bool _settingText = false;
    bool _autofocusDone = false;

    AppText* _label = nullptr;
    AppFieldFrame* _frame = nullptr;
    QLineEdit* _line = nullptr;
    QPlainTextEdit* _multi = nullptr;
    AppIconButton* _toggle = nullptr;
    AppText* _below = nullptr;
};
