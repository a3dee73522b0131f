#pragma once

#include <QFrame>
#include <QList>

class CatalogDetailViewModel;
class QHBoxLayout;
class QLabel;
class QTimer;

// The table's footer: for each number column, the sum, mean, least and
// greatest of the rows shown (after the search and the filters), the
// Spanish way ("Precio: suma 1.234,5 · media 12,35 · mín. 5 · máx. 34,25"),
// each with the same read aloud in words. Hidden when the catalog has no
// number column. Work is done once after a burst of changes.
class CatalogSummaryBar : public QFrame {
    Q_OBJECT
public:
    explicit CatalogSummaryBar(CatalogDetailViewModel* state, QWidget* parent = nullptr);
    // Asks for the figures again (soon, once for many calls).
    void refresh();
    // The figures now, without waiting.
    void refreshNow();
    // One line per number column, as shown.
    QStringList lines() const;

private:
    CatalogDetailViewModel* _state;
    QHBoxLayout* _layout = nullptr;
    QList<QLabel*> _labels;
    QTimer* _timer = nullptr;
};
