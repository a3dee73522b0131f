#pragma once

#include "models/Catalog.h"
#include "models/User.h"
#include "viewmodels/AdminCatalogsViewModel.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class AppIconButton;
class AppSearchField;
class AppText;
class AuthViewModel;
class AppListBody;

// The catalogs tab: every catalog of every user with its owner, a search over
// name, description and owner, and the catalog detail page on a click. The
// catalogs and their owners are the view model's.
class AdminCatalogsListView : public QWidget {
    Q_OBJECT
public:
    explicit AdminCatalogsListView(AuthViewModel* auth, QWidget* parent = nullptr);

    QCoro::Task<void> loadCatalogs();
    AdminCatalogsViewModel* viewModel() const { return _model; }
    const QList<Catalog>& catalogs() const { return _model->catalogs(); }
    QList<Catalog> filteredCatalogs() const;
    void setSearchText(const QString& text);
    AppSearchField* searchField() const { return _search; }
    QString totalText() const;
    bool isLoading() const { return _model->isLoading(); }
    // "loading", "empty" or "list", and the empty state's title.
    QString bodyState() const { return _bodyState; }
    QString emptyTitle() const { return _emptyTitle; }
    QString ownerLabelOf(const Catalog& catalog) const { return ownerLabel(catalog, _model->owners()); }
    void openCatalog(const Catalog& catalog);

    // "Nombre · email", the raw user id, or "Propietario desconocido".
    static QString ownerLabel(const Catalog& catalog, const CatalogOwnerIndex& owners);
    // "{rows} filas • {columns} columnas"
    static QString sizeText(const Catalog& catalog);
    static QString sizeText(qint64 rows, qsizetype columns);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _refresh();
    QWidget* _card(const Catalog& catalog);
    void _replaceCatalog(const CatalogSummary& saved);
    static QCoro::Task<void> _open(QPointer<AdminCatalogsListView> view, Catalog listed);

    QPointer<AuthViewModel> _auth;
    AdminCatalogsViewModel* _model = nullptr;
    QString _searchText;
    bool _loadedOnce = false;
    QString _bodyState;
    QString _emptyTitle;

    AppText* _total = nullptr;
    AppIconButton* _reload = nullptr;
    AppSearchField* _search = nullptr;
    AppListBody* _body = nullptr;
};
