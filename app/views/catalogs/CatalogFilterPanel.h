#pragma once

#include "ColumnTypes.h"
#include "SavedViews.h"
#include "models/RowFilter.h"

#include <QFrame>
#include <QList>
#include <functional>

class QCheckBox;
class QComboBox;
class QPushButton;
class QGridLayout;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;

// The "Filtros" panel of a catalog's page: one line per column with the
// controls its type asks for (a text and whether it is held or equal; a
// range of numbers or dates; Sí/No; the values of a list; the least
// rating), the sort over up to three columns, the count of rows found and
// the reasons of bounds that do not read. Every control is reached with Tab
// and has a Spanish accessible name ("Filtro de Precio: mínimo"). What the
// user sets goes to the callbacks, texts a moment after the last key.
class CatalogFilterPanel : public QFrame {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const QList<rowfilter::ColumnFilter>&)> filtersChanged;
        std::function<void(const QList<rowfilter::SortLevel>&)> sortChanged;
        // The saved views: keep what is shown under a name (default or
        // not), show one, remove one.
        std::function<void(const QString& name, bool isDefault)> saveView;
        std::function<void(const QString& name)> applyView;
        std::function<void(const QString& name)> removeView;
    };
    explicit CatalogFilterPanel(Callbacks callbacks, QWidget* parent = nullptr);

    // Builds the lines for these columns (again when they or their types change).
    void setColumns(const QStringList& columns, const columns::ColumnSettings& settings);
    // Shows these filters and levels in the controls without calling back.
    void setState(const QList<rowfilter::ColumnFilter>& filters, const QList<rowfilter::SortLevel>& levels);
    // Shows the sort (the header's sort may have changed it) without calling back.
    void setSortState(const QList<rowfilter::SortLevel>& levels);
    // The first control, for the keyboard.
    QWidget* firstControl() const;
    // The count of rows found and the reasons of bad bounds.
    void setStatus(const QString& count, const QStringList& errors);
    QList<rowfilter::ColumnFilter> filters() const;
    QList<rowfilter::SortLevel> sortLevels() const;
    // The views saved for the catalog, and the one shown (empty: none).
    void setViews(const QList<views::SavedView>& saved, const QString& current);
    // Empties every filter (and tells).
    void clearFilters();

    static constexpr int kSortLevels = 3;

private:
    struct Line {
        QString column;
        columns::ColumnType type = columns::ColumnType::text;
        QComboBox* mode = nullptr; // contains/equals, Sí/No, least rating
        QLineEdit* text = nullptr;
        QLineEdit* min = nullptr;
        QLineEdit* max = nullptr;
        QToolButton* values = nullptr; // a list's values, checkable in its menu
    };
    void _build();
    void _filtersEdited(bool now);
    void _sortEdited();
    void _updateValuesLabel(Line& line);

    Callbacks _callbacks;
    QStringList _columns;
    columns::ColumnSettings _settings;
    QList<Line> _lines;
    QGridLayout* _grid = nullptr;
    QWidget* _gridHolder = nullptr;
    QList<QComboBox*> _sortColumns;
    QList<QComboBox*> _sortDirections;
    QLabel* _count = nullptr;
    QLabel* _errors = nullptr;
    QTimer* _typing = nullptr;
    QComboBox* _views = nullptr;
    QLineEdit* _viewName = nullptr;
    QCheckBox* _viewDefault = nullptr;
    QPushButton* _removeView = nullptr;
    bool _quiet = false;
};
