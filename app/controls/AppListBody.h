#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

// The body of a list screen: a loading view, a message in place of the list
// (nothing found, an error), or the rows in a scroll area. A message or the
// rows are built again only when their key changes, so that a refresh that
// changes nothing keeps the widgets (and the focus and scroll position).
class AppListBody : public QWidget {
    Q_OBJECT
public:
    explicit AppListBody(const QString& loadingText, QWidget* parent = nullptr);

    void showLoading();
    // Shows the message `build` makes, unless the one shown has the same key.
    void showMessage(const QString& key, const std::function<QWidget*()>& build);
    // Shows the rows `build` makes (top to bottom), unless the rows shown have the same key.
    void showRows(const QString& key, const std::function<QList<QWidget*>()>& build);
    // The next showRows builds the rows again whatever its key.
    void invalidateRows() { _rowsKey.clear(); }

    QScrollArea* scrollArea() const { return _scroll; }

private:
    QStackedLayout* _stack = nullptr;
    QWidget* _loading = nullptr;
    QWidget* _message = nullptr;
    QScrollArea* _scroll = nullptr;
    QVBoxLayout* _rows = nullptr;
    QString _messageKey;
    QString _rowsKey;
    bool _hasMessage = false;
};
