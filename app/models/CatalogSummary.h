#pragma once

#include "Catalog.h"

#include <QList>
#include <QString>
#include <optional>

// What the catalogs list knows of a catalog without reading its rows: its own
// fields, how many rows it has and the first picture among them. The rows
// themselves are read from the local store when a screen needs them.
struct CatalogSummary {
    Catalog catalog; // without rows
    qint64 rowCount = 0;
    std::optional<QString> firstPicture;

    // The card's picture: the catalog's own, else its rows' first.
    std::optional<QString> displayImageUrl() const {
        if (catalog.miniatura) return catalog.miniatura;
        return firstPicture;
    }
    // A catalog as it was read whole (its rows dropped here).
    static CatalogSummary of(const Catalog& catalog) {
        CatalogSummary s;
        s.catalog = catalog;
        s.catalog.rows = {};
        s.rowCount = catalog.rows.size();
        s.firstPicture = catalog.getFirstImageFromRows();
        return s;
    }
};

// A catalog whose rows hold a search, as the local store found it: how many
// rows match and the first few (their place in the catalog, the column that
// matched and its value as shown).
struct RowMatch {
    int row = 0;
    QString column;
    QString value;
};
struct CatalogRowMatches {
    QString catalogId;
    // Some value of some row holds it (the catalog is found through its rows).
    bool inValues = false;
    // Rows with a shown column that holds it (one match per row: its first
    // such column), and the first of them, in the catalog's order.
    int total = 0;
    QList<RowMatch> first;
};
