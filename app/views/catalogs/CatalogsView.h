#pragma once

#include "AdvancedSearchView.h"
#include "models/CatalogSummary.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

class AppButton;
class AppIconButton;
class AppSearchField;
class AppText;
class AppTextController;
class AuthViewModel;
class CatalogViewModel;
class SyncStatusBar;
class ThemeController;
class QHBoxLayout;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

// The first destination of the main window: the catalogs the signed-in user
// may see, with a simple search, the advanced search panel, pages of 20, a
// refresh (button and F5), and the dialogs to create and edit a catalog.
class CatalogsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = 20;

    // `theme` goes to the profile that the avatar chip opens.
    explicit CatalogsView(AuthViewModel* auth, ThemeController* theme = nullptr, QWidget* parent = nullptr);

    CatalogViewModel* viewModel() const { return _vm; }
    // The whole filtered list, before paging, and the catalogs of the current page.
    QList<CatalogSummary> filteredCatalogs() const;
    QList<CatalogSummary> pageCatalogs() const;
    int currentPage() const { return _currentPage; }
    int totalPages() const;
    bool isLoadingMore() const { return _isLoadingMore; }
    bool showsAdvancedSearch() const { return _showAdvancedSearch; }
    AdvancedSearchView* advancedSearch() const { return _advanced; }
    AppSearchField* searchField() const { return _search; }

    // What the screen's controls do.
    void setSearchQuery(const QString& text);
    void toggleAdvancedSearch();
    void nextPage();
    void previousPage();
    void loadMoreItems();
    QCoro::Task<void> refresh();
    // Reads the catalog with its rows from the cache and shows its detail.
    void openCatalog(const CatalogSummary& catalog);
    bool isOpeningCatalog() const { return _opening; }
    // The search through the rows has not answered yet.
    bool isSearchingRows() const;
    void createCatalog();
    // Creates through the list state; gives the refusal text, or nothing when done.
    static QCoro::Task<std::optional<QString>> createIn(QPointer<CatalogViewModel> vm, QStringList columns,
                                                        QString description, QString name, QString user);
    // Picks a file and creates a catalog from it (name, header and rows).
    // Imports a CSV or XLSX file as a new catalog (picking one when `path` is empty).
    void importCatalog(const QString& path = {});
    void editCatalog(const CatalogSummary& catalog);
    void deleteCatalog(const CatalogSummary& catalog);

    // Texts on screen, for tests: the pagination bar's range and page texts
    // (empty when there is no bar), the empty state's title.
    QString rangeText() const;
    QString pageText() const;
    QString emptyTitle() const { return _emptyTitle; }
    QString bodyState() const { return _bodyState; }
    AppButton* loadMoreButton() const { return _loadMore; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> _importFlow(QPointer<CatalogsView> view, QPointer<CatalogViewModel> vm,
                                         QString userId, bool isAdmin, QString path);
    void _openRequestedFiles();
    bool _openingFiles = false;
    void _rebuild();
    void _rebuildHeader();
    void _rebuildBody();
    void _clampPage();
    void _onAdvancedResults();
    void _scrollToTop();
    void _onScrolled();
    QWidget* _card(const CatalogSummary& catalog);
    // The text the rows are searched for: the advanced panel's while it is
    // open with filters, else the simple search's.
    QString _rowSearchText() const;
    static QCoro::Task<void> _open(QPointer<CatalogsView> view, QString catalogId);
    bool _opening = false;
    QCoro::Task<void> _load();
    QCoro::Task<void> _update(Catalog catalog, QStringList columns, QString description, QString name,
                              std::optional<QString> thumbnail);

    QPointer<AuthViewModel> _auth;
    QPointer<ThemeController> _theme;
    CatalogViewModel* _vm = nullptr;
    AppTextController* _searchText = nullptr;
    QString _searchQuery;
    // The advanced filters as last run; applied to the current catalogs every
    // time the list changes, never a snapshot of them.
    std::optional<CatalogFilter> _advancedFilter;
    bool _showAdvancedSearch = false;
    int _currentPage = 1;
    bool _isLoadingMore = false;
    QString _emptyTitle;
    QString _bodyState;

    SyncStatusBar* _offlineMark = nullptr;
    AppButton* _newButton = nullptr;
    AppButton* _importButton = nullptr;
    QWidget* _userRow = nullptr;
    QHBoxLayout* _profileHolder = nullptr;
    QPointer<QWidget> _profileCard;
    QString _profileKey;
    AppIconButton* _syncButton = nullptr;
    AppSearchField* _search = nullptr;
    AppIconButton* _advancedButton = nullptr;
    AdvancedSearchView* _advanced = nullptr;
    QStackedLayout* _body = nullptr;
    QWidget* _loadingPage = nullptr;
    QWidget* _messagePage = nullptr;
    QWidget* _listPage = nullptr;
    QWidget* _pageBar = nullptr;
    AppText* _rangeLabel = nullptr;
    AppText* _pageLabel = nullptr;
    AppIconButton* _previous = nullptr;
    AppIconButton* _next = nullptr;
    QScrollArea* _scroll = nullptr;
    QVBoxLayout* _cards = nullptr;
    AppButton* _loadMore = nullptr;
    QWidget* _loadingMore = nullptr;
    bool _rebuildQueued = false;
};
