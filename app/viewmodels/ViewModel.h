#pragma once

#include <QObject>

// An observable state object: screens listen to `changed()` and redraw.
class ViewModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void changed();

protected:
    void notifyListeners() { emit changed(); }
};
