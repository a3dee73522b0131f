#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class AppFieldFrame;
class AppTextController;
class QLineEdit;

// A search field in the same look as AppTextField, with a magnifier and the
// placeholder; every edit calls the action with the whole text.
class AppSearchField : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void(const QString&)>;

    AppSearchField(AppTextController* controller, Action onChanged, const QString& placeholder,
                   QWidget* parent = nullptr);

    QString text() const;
    void setController(AppTextController* controller);
    AppTextController* controller() const { return _controller.data(); }
    QLineEdit* lineEdit() const { return _line; }

private:
    QPointer<AppTextController> _controller;
    AppTextController* _ownController = nullptr;
    QMetaObject::Connection _connection;
    Action _onChanged;
    QString _notified; // the text the action last saw
    AppFieldFrame* _frame = nullptr;
    QLineEdit* _line = nullptr;
};
