/*
 * Keeps three pages in a stack and switches between them, reusing the message or the rows while
 * their key stays the same. showMessage forgets the rows and showRows forgets the message, so each
 * is built fresh after the other was shown. showLoading leaves both keys alone, so rows with an
 * unchanged, non-empty key come back from loading with their widgets intact.
 */
#include "AppListBody.h"

#include "AppLayouts.h"
#include "AppLoadingIndicator.h"

#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

AppListBody::AppListBody(const QString& loadingText, QWidget* parent)
    : QWidget(parent) {
    _stack = new QStackedLayout(this);
    _loading = new AppLoadingView(loadingText);
    _stack->addWidget(_loading);
    _message = new QWidget;
    auto* messageLayout = new QVBoxLayout(_message);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    _stack->addWidget(_message);
    _scroll = new QScrollArea;
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    auto* canvas = new QWidget;
    _rows = new QVBoxLayout(canvas);
    _rows->setContentsMargins(0, 0, 8, 0);
    _rows->setSpacing(8);
    _scroll->setWidget(canvas);
    _stack->addWidget(_scroll);
}

void AppListBody::showLoading() {
    _stack->setCurrentWidget(_loading);
}

void AppListBody::showMessage(const QString& key, const std::function<QWidget*()>& build) {
    if (!_hasMessage || key != _messageKey) {
        _messageKey = key;
        _hasMessage = true;
        clearAppLayout(_message->layout());
        _message->layout()->addWidget(build());
    }
    // Rows shown again later are built fresh.
    _rowsKey.clear();
    _stack->setCurrentWidget(_message);
}

void AppListBody::showRows(const QString& key, const std::function<QList<QWidget*>()>& build) {
    // An empty key always rebuilds; without this test it would match a stored key that showMessage
    // or invalidateRows has cleared.
    if (key != _rowsKey || key.isEmpty()) {
        _rowsKey = key;
        clearAppLayout(_rows);
        for (QWidget* row : build())
            _rows->addWidget(row);
        // The stretch takes the spare height so that a few rows stay at the top; clearAppLayout
        // removes it with them.
        _rows->addStretch(1);
    }
    _hasMessage = false;
    _stack->setCurrentWidget(_scroll);
}
