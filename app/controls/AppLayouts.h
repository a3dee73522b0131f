#pragma once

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
