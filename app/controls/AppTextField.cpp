/*
 * Builds a text field from an optional label, a frame with a one-line or multi-line editor, and a
 * line below for help or an error. Text travels both ways: user edits go through _onUserEdit to
 * the controller, and changes made by code come from the controller through _onControllerText to
 * the editor. The _settingText flag and comparisons with the present text stop one direction from
 * setting off the other. Both paths may validate, and each validation ends in _showState, which
 * updates the frame, the lower line and the accessible description.
 */
#include "AppTextField.h"

#include "AppFieldFrame.h"
#include "AppIconButton.h"
#include "AppText.h"
#include "AppTextController.h"
#include "theme/AppAppearance.h"
#include "theme/AppColors.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QValidator>

namespace {
constexpr int iconPx = 16;

// Clears the editor's base colour so that the frame behind it shows through.
void makeTransparent(QWidget* editor) {
    QPalette p = editor->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    editor->setPalette(p);
}
} // namespace

AppTextField::AppTextField(const AppTextFieldOptions& options, QWidget* parent)
    : QWidget(parent)
    , _options(options) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    if (!_options.label.isEmpty()) {
        _label = new AppText(_options.label, AppTextStyle::body, this);
        QFont f = _label->font();
        f.setWeight(QFont::Medium);
        _label->setFont(f);
        column->addWidget(_label);
    }

    _frame = new AppFieldFrame(this);
    auto* row = new QHBoxLayout(_frame);
    row->setContentsMargins(10, 4, 6, 4);
    row->setSpacing(6);
    if (!_options.prefixIcon.isNull()) {
        auto* icon = new QLabel(_frame);
        icon->setFixedSize(iconPx, iconPx);
        // The pixmap has its colour and pixel ratio fixed when made, so the drawing is kept as a
        // function that can run again when the appearance changes.
        auto paintIcon = [this, icon] {
            icon->setPixmap(
                _options.prefixIcon.pixmap(iconPx, AppColors::of(this).textSecondary, devicePixelRatioF()));
        };
        paintIcon();
        followAppearance(icon, paintIcon);
        row->addWidget(icon, 0,
                       _options.maxLines > 1 && !_options.obscureText ? Qt::AlignTop : Qt::AlignVCenter);
    }

    // Obscured text is always one line.
    const bool multiLine = !_options.obscureText && qMax(_options.minLines, _options.maxLines) > 1;
    if (multiLine) {
        _multi = new QPlainTextEdit(_frame);
        _multi->setFrameShape(QFrame::NoFrame);
        _multi->setPlaceholderText(_options.placeholder);
        // Tab moves on to the next control instead of typing a tab character.
        _multi->setTabChangesFocus(true);
        _multi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        makeTransparent(_multi);
        _multi->viewport()->setAutoFillBackground(false);
        const int lineH = QFontMetrics(_multi->font()).lineSpacing();
        // Between two and eight lines, unless minLines asks for more. With a line spacing of 16,
        // maxLines 4 gives 4 * 16 + 10 = 74 and maxLines 20 stops at eight lines, 138; minLines 12
        // gives twelve lines.
        _multi->setFixedHeight(lineH * qMax(2, qMax(_options.minLines, qMin(_options.maxLines, 8))) + 10);
        _multi->setInputMethodHints(_options.inputHints);
        connect(_multi, &QPlainTextEdit::textChanged, this, [this] {
            if (!_settingText) _onUserEdit(_multi->toPlainText());
        });
        row->addWidget(_multi, 1);
    } else {
        _line = new QLineEdit(_frame);
        _line->setFrame(false);
        _line->setPlaceholderText(_options.placeholder);
        _line->setMinimumHeight(22);
        makeTransparent(_line);
        if (_options.inputFilter) {
            // The validator now lives and dies with the line editor, so one object must not be
            // given to two fields.
            _options.inputFilter->setParent(_line);
            _line->setValidator(_options.inputFilter);
        }
        Qt::InputMethodHints hints = _options.inputHints;
        if (!_options.autocorrect) hints |= Qt::ImhNoPredictiveText;
        _line->setInputMethodHints(hints);
        // Every change of the text counts, not only typing: pasting, undo, and
        // text set through the accessibility interface (screen readers,
        // dictation, password managers). Our own updates are told apart.
        connect(_line, &QLineEdit::textChanged, this, [this](const QString& text) {
            if (!_settingText) _onUserEdit(text);
        });
        // With an input filter set, Qt emits this only when the filter finds the text acceptable.
        // The submit action runs before the focus moves.
        connect(_line, &QLineEdit::returnPressed, this, [this] {
            if (_options.onSubmitted) _options.onSubmitted(_value);
            if (_options.inputAction == AppInputAction::next) focusNextChild();
        });
        row->addWidget(_line, 1);
        // The button is made only here, so a field that starts without obscured text does not gain
        // one through a later setObscureText.
        if (_options.obscureText && _options.obscureToggle) {
            _toggle = new AppIconButton(
                AppIconKind::eye, QString(),
                [this] {
                    _obscured = !_obscured;
                    _applyObscured();
                },
                {}, 16, _frame);
            row->addWidget(_toggle, 0, Qt::AlignVCenter);
        }
    }
    _frame->setFocusSource(editor());
    column->addWidget(_frame);

    _below = new AppText(QString(), AppTextStyle::small, this);
    _below->setWordWrap(true);
    column->addWidget(_below);

    const QString accessible = !_options.accessibleName.isEmpty() ? _options.accessibleName
                               : !_options.label.isEmpty()        ? _options.label
                                                                  : _options.placeholder;
    editor()->setAccessibleName(accessible);
    setFocusProxy(editor());

    // Must come after the editor, frame and lower line exist, because taking over the controller's
    // text may validate and show the outcome. Without a controller this call also creates the
    // field's own, which the next step uses.
    setController(_options.controller);
    if (!_options.controller) {
        // A field without controller starts from its initial value.
        _ownController->setText(_options.initialValue);
    }
    _obscured = _options.obscureText;
    _applyObscured();
    setEnabled(_options.enabled);
    _showState();
    // An empty starting text counts as no change and triggers no validation, so this mode needs a
    // call of its own.
    if (_options.validationMode == AppValidationMode::always) validate();
}

AppTextField::~AppTextField() = default;

QWidget* AppTextField::editor() const {
    // The constructor makes exactly one of the two editors, so this is not null once that is done.
    return _line ? static_cast<QWidget*>(_line) : _multi;
}

AppTextController* AppTextField::controller() const {
    return _controller.data();
}

void AppTextField::setController(AppTextController* controller) {
    // Without this, the former controller could still overwrite the text.
    if (_controllerConnection) disconnect(_controllerConnection);
    if (!controller) {
        // Seeded with the present value, so going back to a controller of its own keeps the text
        // on screen.
        if (!_ownController) _ownController = new AppTextController(_value, this);
        controller = _ownController;
    } else if (_ownController && controller != _ownController) {
        // The screen now holds the text; the field's own controller goes away.
        _ownController->deleteLater();
        _ownController = nullptr;
    }
    _controller = controller;
    _controllerConnection =
        connect(controller, &AppTextController::textChanged, this, &AppTextField::_onControllerText);
    // The new controller's text wins over what the field showed.
    _onControllerText(controller->text());
}

void AppTextField::_setEditorText(const QString& text) {
    // The editors emit textChanged during the set calls below. The flag makes their handlers
    // ignore it, so a change by code does not mark the field as touched or call onChanged.
    _settingText = true;
    // Skipping equal text matters while typing: the edit comes back through the controller, and
    // setting it again would move the cursor to the end.
    if (_line && _line->text() != text) _line->setText(text);
    if (_multi && _multi->toPlainText() != text) _multi->setPlainText(text);
    _settingText = false;
}

void AppTextField::_onControllerText(const QString& text) {
    // A change made by code: show it and let validation see it.
    _setEditorText(text);
    if (_value == text) return;
    _value = text;
    _autovalidate();
}

void AppTextField::_onUserEdit(const QString& text) {
    // Stored before the controller is told, since _onControllerText compares with it to recognise
    // the echo of this edit and validate only once.
    _value = text;
    _touched = true;
    // The controller's listeners hear about typing too; our own listener
    // finds the value already up to date.
    if (_controller) _controller->setText(text);
    _autovalidate();
    // Called after validation, so a listener that reads errorText gets the outcome for the new
    // text wherever automatic validation applies.
    if (_options.onChanged) _options.onChanged(text);
}

void AppTextField::_autovalidate() {
    // The field's own mode goes first; disabled means the enclosing form decides. In a form set to
    // onUserInteraction, text set by code leaves an untouched field without validation, while the
    // first keystroke triggers it.
    AppValidationMode mode = _options.validationMode;
    if (mode == AppValidationMode::disabled)
        if (AppForm* form = AppForm::of(this)) mode = form->validationMode();
    if (mode == AppValidationMode::always || (mode == AppValidationMode::onUserInteraction && _touched))
        validate();
}

std::optional<QString> AppTextField::validate() {
    const std::optional<QString> before = _error;
    // Without a validator any earlier error is cleared.
    _error = _options.validator ? _options.validator(std::optional<QString>(_value)) : std::nullopt;
    _showState();
    // Announced only when the error is new or its text changed, so a screen reader does not repeat
    // it at each keystroke. The description itself was updated just above.
    if (_error && _error != before) {
        QAccessibleEvent ev(editor(), QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&ev);
    }
    return _error;
}

// The text stays. With _touched cleared, onUserInteraction waits for the next edit before it shows
// an error again.
void AppTextField::resetValidation() {
    _error.reset();
    _touched = false;
    _showState();
}

void AppTextField::setValidator(AppTextFieldOptions::Validator validator) {
    // Takes effect at the next validation; an error already shown stays until then.
    _options.validator = std::move(validator);
}

void AppTextField::setHelperText(const QString& text) {
    _options.helperText = text;
    _showState();
}

void AppTextField::setObscureText(bool obscure) {
    _options.obscureText = obscure;
    // Drops whatever the user chose with the eye button.
    _obscured = obscure;
    _applyObscured();
}

void AppTextField::_applyObscured() {
    // A multi-line editor has no echo mode, so there is nothing to apply.
    if (!_line) return;
    _line->setEchoMode(_obscured ? QLineEdit::Password : QLineEdit::Normal);
    if (_toggle) {
        _toggle->setVisible(_options.obscureText);
        // Open eye while hidden (click to show), crossed eye while shown.
        _toggle->setAppIcon(_obscured ? AppIconKind::eye : AppIconKind::eyeSlash);
        _toggle->setTooltipText(_obscured ? QStringLiteral("Mostrar contraseña")
                                          : QStringLiteral("Ocultar contraseña"));
    }
}

// An error takes the place of the helper text, so help set meanwhile appears only once the error
// is gone. With neither, the lower line is hidden and takes no space in the layout.
void AppTextField::_showState() {
    _frame->setError(_error.has_value());
    if (_error) {
        _below->setText(*_error);
        _below->setColorRole([](const AppColors& c) { return c.readableText(c.danger); });
        _below->setVisible(true);
    } else {
        _below->setText(_options.helperText);
        _below->setColorRole(AppText::secondary());
        _below->setVisible(!_options.helperText.isEmpty());
    }
    editor()->setAccessibleDescription(_error.value_or(_options.helperText));
}

void AppTextField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown many times, for example when its page comes back; the flag lets only
    // the first time take the focus.
    if (_options.autofocus && !_autofocusDone) {
        _autofocusDone = true;
        editor()->setFocus(Qt::OtherFocusReason);
    }
}
