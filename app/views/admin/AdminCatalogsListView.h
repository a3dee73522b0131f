#pragma once

#include "models/Catalog.h"
#include "models/User.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

class AppIconButton;
class AppSearchField;
class AppText;
class AuthViewModel;
class AppListBody;

// Who owns what: users reachable by id, by email and by user name, each key
// lower-cased. The three keys live apart and are asked in that order, because
// a user name may well look like another account's id.
struct CatalogOwnerIndex {
    QHash<QString, User> byId;
    QHash<QString, User> byEmail;
    QHash<QString, User> byUsername;

    // A later user with the same key replaces an earlier one.
    static CatalogOwnerIndex of(const QList<User>& users);
    std::optional<User> find(const QString& userId) const;
};

// The catalogs tab: every catalog of every user with its owner, a search over
// name, description and owner, and the catalog detail page on a click.
class AdminCatalogsListView : public QWidget {
    Q_OBJECT
public:
    explicit AdminCatalogsListView(AuthViewModel* auth, QWidget* parent = nullptr);

    QCoro::Task<void> loadCatalogs();
    const QList<Catalog>& catalogs() const { return _catalogs; }
    QList<Catalog> filteredCatalogs() const;
    void setSearchText(const QString& text);
    AppSearchField* searchField() const { return _search; }
    QString totalText() const;
    bool isLoading() const { return _loading; }
    // "loading", "empty" or "list", and the empty state's title.
    QString bodyState() const { return _bodyState; }
    QString emptyTitle() const { return _emptyTitle; }
    QString ownerLabelOf(const Catalog& catalog) const { return ownerLabel(catalog, _owners); }
    void openCatalog(const Catalog& catalog);

    // "Nombre · email", the raw user id, or "Propietario desconocido".
    static QString ownerLabel(const Catalog& catalog, const CatalogOwnerIndex& owners);
    // "{rows} filas • {columns} columnas"
    static QString sizeText(const Catalog& catalog);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _refresh();
    QWidget* _card(const Catalog& catalog);
    void _replaceCatalog(const Catalog& saved);

    QPointer<AuthViewModel> _auth;
    QList<Catalog> _catalogs;
    CatalogOwnerIndex _owners;
    QString _searchText;
    bool _loading = false;
    bool _loadedOnce = false;
    QString _bodyState;
    QString _emptyTitle;

    AppText* _total = nullptr;
    AppIconButton* _reload = nullptr;
    AppSearchField* _search = nullptr;
    AppListBody* _body = nullptr;
};

// The catalogs of every user, as an administrator sees them (shared with the
// statistics tab).
QCoro::Task<QList<Catalog>> fetchAllCatalogs(bool isAdmin);
