#pragma once

#include "services/SyncService.h"

#include <QList>
#include <QStringList>
#include <QWidget>
#include <functional>

class AppButton;

// "Historial de la fila": the row's versions on the server, newest first,
// each with when and by whom, its values by column with the ones it changed
// marked ("cambiado"), and "Restaurar esta versión" for the earlier ones.
class RowHistoryDialog : public QWidget {
    Q_OBJECT
public:
    using Restore = std::function<void(const CatalogRow& version)>;

    RowHistoryDialog(QStringList columns, QList<SyncService::RowVersion> versions, Restore onRestore,
                     QWidget* parent = nullptr);

    int versionCount() const { return int(_versions.size()); }
    // What a screen reader hears for the version ("Versión del 03/05/2026 10:20 por Ana…").
    QString describeVersion(int i) const;
    // The columns whose value the version changed from the one before it.
    QStringList changedColumns(int i) const;
    // The "Restaurar esta versión" button of version i (none for the current one).
    AppButton* restoreButton(int i) const { return _restoreButtons.value(i); }
    void restore(int i);

private:
    QStringList _columns;
    QList<SyncService::RowVersion> _versions;
    Restore _onRestore;
    QList<AppButton*> _restoreButtons;
};
