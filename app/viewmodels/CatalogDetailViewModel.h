#pragma once

#include "ViewModel.h"
#include "models/Catalog.h"
#include "services/PaginationService.h"

#include <QCoroTask>
#include <functional>
#include <optional>

// The catalog detail screen's state: one catalog, its rows sorted and paged
// (50 a page), the edit mode, and the messages of loading and saving. Every
// change of the rows saves the whole catalog; at most one save runs at a time,
// and changes made meanwhile go out in one further save of the latest state.
class CatalogDetailViewModel : public ViewModel {
    Q_OBJECT
public:
    static constexpr int kPageSize = 50;
    using CatalogCallback = std::function<void(const Catalog&)>;

    CatalogDetailViewModel(Catalog catalog, CatalogCallback onCatalogUpdated, QObject* parent = nullptr);

    const Catalog& catalog() const { return _catalog; }
    const QList<CatalogRow>& originalRows() const { return _originalRows; }
    const QList<CatalogRow>& rows() const { return _rows; }
    bool isLoading() const { return _isLoading; }
    const std::optional<QString>& errorMessage() const { return _errorMessage; }
    bool isEditing() const { return _isEditing; }
    bool isAddRowSheetVisible() const { return _isAddRowSheetVisible; }
    const std::optional<QString>& sortColumn() const { return _sortColumn; }
    SortDirection sortDirection() const { return _sortDirection; }
    int currentPage() const { return _currentPage; }
    const std::optional<QString>& saveError() const { return _saveError; }
    bool isSaving() const { return _saveInFlight; }

    int totalPages() const;
    QString rowsRange() const;

    void toggleSort(const QString& column);
    void nextPage();
    void previousPage();
    void toggleEditing();
    void showAddRowSheet();
    void hideAddRowSheet();
    void addRow(const OrderedStringMap& data, const RowFiles& files);
    void updateRow(int pageIndex, const OrderedStringMap& data, const RowFiles& files);
    void deleteRow(int pageIndex);
    QCoro::Task<void> reloadCatalog();
    void clearSaveError();

    // Waits until no save is running or queued (for callers that must know the outcome).
    QCoro::Task<void> waitForSaves();

    // Sorting order of two cell texts: numbers as numbers when both are, else
    // lower-cased text by character code. Negative, zero or positive.
    static int compareCells(const QString& a, const QString& b);

private:
    void _loadRows();
    void _applySorting();
    void _requestSave();
    QCoro::Task<void> _saveLoop();
    QCoro::Task<void> _persistCatalogChanges();
    void _invalidateOrder() { _orderValid = false; }

    Catalog _catalog;
    CatalogCallback _onCatalogUpdated;
    QList<CatalogRow> _originalRows;
    QList<quint64> _originalKeys; // a stable key per row, so that a page row is found again exactly
    QList<CatalogRow> _rows;
    QList<quint64> _pageKeys;
    quint64 _nextKey = 1;
    QList<qsizetype> _order; // sorted positions into _originalRows
    bool _orderValid = false;

    bool _isLoading = false;
    std::optional<QString> _errorMessage;
    bool _isEditing = false;
    bool _isAddRowSheetVisible = false;
    std::optional<QString> _sortColumn;
    SortDirection _sortDirection = SortDirection::none;
    int _currentPage = 1;
    std::optional<QString> _saveError;
    bool _saveInFlight = false;
    bool _savePending = false;
};
