#pragma once

#include <QString>
#include <functional>

// Errors raised while the screens are laid out, painted or handle events:
// exceptions that escape an event handler and Qt's critical messages. The
// program's application object reports them here; App installs the handler.
struct FrameworkError {
    QString text;  // what went wrong
    QString stack; // where, when known ("" otherwise)
};

namespace FrameworkErrors {

using Handler = std::function<void(const FrameworkError&)>;

// Replaces the handler; an empty handler restores the standard presenter.
void setHandler(Handler handler);
// Sends `error` to the handler (the standard presenter when none is set).
void report(const FrameworkError& error);
// The standard presenter: prints the error on standard error, once per text.
void presentError(const FrameworkError& error);

} // namespace FrameworkErrors
