/*
 * Keeps a line edit and a text controller in step and reports new text to an action. An edit goes
 * from the line to the controller and then to the action, so the action can already read the new
 * text from either. A change in the controller is written to the line and takes the same path from
 * there.
 */
#include "AppSearchField.h"

#include "AppFieldFrame.h"
#include "AppTextController.h"
#include "theme/AppAppearance.h"
#include "theme/AppColors.h"
#include "theme/AppIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

AppSearchField::AppSearchField(AppTextController* controller, Action onChanged, const QString& placeholder,
                               QWidget* parent)
    : QWidget(parent)
    , _onChanged(std::move(onChanged)) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _frame = new AppFieldFrame(this);
    outer->addWidget(_frame);
    auto* row = new QHBoxLayout(_frame);
    row->setContentsMargins(10, 4, 8, 4);
    row->setSpacing(6);
    auto* icon = new QLabel(_frame);
    icon->setFixedSize(16, 16);
    // The colour and pixel ratio are baked into the pixmap, so a change of appearance needs a new
    // rendering.
    auto paintIcon = [this, icon] {
        icon->setPixmap(
            AppIcon(AppIconKind::search).pixmap(16, AppColors::of(this).textSecondary, devicePixelRatioF()));
    };
    paintIcon();
    followAppearance(icon, paintIcon);
    row->addWidget(icon);
    _line = new QLineEdit(_frame);
    _line->setFrame(false);
    _line->setPlaceholderText(placeholder);
    _line->setAccessibleName(placeholder);
    _line->setMinimumHeight(22);
    QPalette p = _line->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    _line->setPalette(p);
    row->addWidget(_line, 1);
    _frame->setFocusSource(_line);
    setFocusProxy(_line);
    // Every change of the text counts, typed or not (pasted, set from code
    // through the controller, or set by assistive technology); the controller
    // ignores a text it already holds, so nothing loops.
    connect(_line, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (_controller) _controller->setText(text);
        if (_onChanged && text != _notified) {
            // Stored before the call because the action may itself change the text and re-enter
            // this handler.
            _notified = text;
            _onChanged(text);
        }
    });
    // Comes after the connection above, so a controller already holding "abc" fills the line and
    // runs the action with "abc" during construction.
    setController(controller);
}

QString AppSearchField::text() const {
    return _line->text();
}

void AppSearchField::setController(AppTextController* controller) {
    // Without this, the previous controller would go on writing into the line.
    if (_connection) disconnect(_connection);
    if (!controller) {
        // The fallback is created once, starting from the text on display, and is reused on later
        // null calls.
        if (!_ownController) _ownController = new AppTextController(_line->text(), this);
        controller = _ownController;
    }
    _controller = controller;
    _connection = connect(controller, &AppTextController::textChanged, this, [this](const QString& text) {
        if (_line->text() != text) _line->setText(text);
    });
    // When the two differ, the controller's text wins.
    if (_line->text() != controller->text()) _line->setText(controller->text());
}
