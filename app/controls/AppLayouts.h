#pragma once

#include <QEvent>
#include <QLayout>
#include <QWidget>

// Empties `layout`: its widgets are deleted once control returns to the event
// loop (a click handler inside one of them may still be running), spacers and
// nested items at once.
inline void clearAppLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

// Keeps the content of `page`, laid out by `layout`, at most `maxWidth` wide
// and centred on wide windows: the layout's side margins grow beyond `base`
// as the page widens (cards stretched over a 1920 px screen with their
// content in the left third).
class AppContentWidth : public QObject {
public:
    AppContentWidth(QWidget* page, QLayout* layout, int maxWidth, const QMargins& base)
        : QObject(page)
        , _page(page)
        , _layout(layout)
        , _maxWidth(maxWidth)
        , _base(base) {
        page->installEventFilter(this);
        _apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _page && event->type() == QEvent::Resize) _apply();
        return false;
    }

private:
    void _apply() {
        const int spare = _page->width() - _base.left() - _base.right() - _maxWidth;
        const int extra = spare > 0 ? spare / 2 : 0;
        _layout->setContentsMargins(_base.left() + extra, _base.top(), _base.right() + extra, _base.bottom());
    }

    QWidget* _page;
    QLayout* _layout;
    int _maxWidth;
    QMargins _base;
};

// The widest the content of a list or a catalog's page gets.
inline constexpr int appMaxContentWidth = 1200;
