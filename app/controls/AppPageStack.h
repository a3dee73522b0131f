#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QStackedLayout;

// The window's stack of pages. The first page stays; push() shows a page on
// top (wrapped in a MacosThemeScope), pop() closes the top one, popToFirst()
// closes every pushed page. Closed pages are deleted.
class AppPageStack : public QWidget {
    Q_OBJECT
public:
    explicit AppPageStack(QWidget* firstPage = nullptr, QWidget* parent = nullptr);

    // Replaces the first page (the pushed ones stay above it).
    void setFirstPage(QWidget* page);
    void push(QWidget* page);
    // Closes the top page; the first page is never closed.
    void pop();
    // Closes `page` and everything above it (nothing when it is the first page).
    void popPage(QWidget* page);
    void popToFirst();

    int depth() const { return int(_pages.size()); }
    QWidget* currentPage() const { return _pages.isEmpty() ? nullptr : _pages.last(); }
    QList<QWidget*> pages() const { return _pages; }
    // The position of the page holding `widget` (0 for the first page), or -1.
    int indexOfPageContaining(const QWidget* widget) const;
    // True when the page holding `widget` has a page beneath it to return to.
    bool canPopFrom(const QWidget* widget) const { return indexOfPageContaining(widget) > 0; }

    // The stack holding `widget`, if any.
    static AppPageStack* of(const QWidget* widget);

signals:
    void depthChanged(int depth);

private:
    QStackedLayout* _layout = nullptr;
    QList<QWidget*> _pages;                // as given
    QList<QWidget*> _wrapped;              // as shown
    QList<QPointer<QWidget>> _returnFocus; // per pushed page: the focus before it
};
