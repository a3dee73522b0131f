#pragma once

#include <QObject>
#include <QString>

// Holds the text of a field so that a screen can read it and change it from
// code. Fields show the controller's text and write every edit into it.
class AppTextController : public QObject {
    Q_OBJECT
public:
    explicit AppTextController(const QString& text = {}, QObject* parent = nullptr)
        : QObject(parent)
        , _text(text) {}

    QString text() const { return _text; }
    void setText(const QString& text) {
        if (text == _text) return;
        _text = text;
        emit textChanged(_text);
    }
    void clear() { setText({}); }

signals:
    void textChanged(const QString& text);

private:
    QString _text;
};
