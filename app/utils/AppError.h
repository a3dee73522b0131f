#pragma once

#include <QString>
#include <exception>

// A failure that carries a message meant for the log or, for the subclasses that
// say so, ready to show to users.
class AppError : public std::exception {
public:
    explicit AppError(QString message)
        : _message(std::move(message))
        , _utf8(_message.toUtf8()) {}
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _utf8.constData(); }

private:
    QString _message;
    QByteArray _utf8;
};

// Text of any caught exception, for "{e}" placeholders in log lines.
inline QString errorText(const std::exception& e) {
    if (auto* a = dynamic_cast<const AppError*>(&e)) return a->message();
    return QString::fromUtf8(e.what());
}
