#pragma once

#include "models/BackupInfo.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <optional>

class AppButton;
class AppIconButton;
class AppInlineMessage;
class AppSegmentedControl;
class AppSheet;
class BackupViewModel;
class QMenu;
class QScrollArea;
class QStackedLayout;
class QTimer;
class QVBoxLayout;

// What a backup row's menu does.
enum class BackupRowAction { restore, details, remove };

// The backups tab of the administration panel: the backups kept on Google
// Drive in three tabs (catalogs, users, project), with creation, details and
// download (saved through the save panel), restore, deletion and the Drive
// reconnection. Everything runs through the panel's BackupViewModel; long
// actions show a progress sheet, which offers "Cancelar" for backups and
// restores.
class AdminBackupsView : public QWidget {
    Q_OBJECT
public:
    explicit AdminBackupsView(BackupViewModel* backups, QWidget* parent = nullptr);

    // 0 catalogs, 1 users, 2 project.
    int selectedTab() const { return _tab; }
    BackupType selectedKind() const;
    // Switches the tab as a click on its segment does (the list loads once
    // the switch has settled).
    void selectTab(int index);
    AppSegmentedControl* tabBar() const { return _tabs; }
    // "Catálogos", "Usuarios", "Proyecto", "Reconectar Google Drive".
    QList<AppButton*> headerButtons() const { return _headerButtons; }
    // "loading", "empty" or "list" for the tab shown, and the empty state's title.
    QString bodyState() const { return _bodyState; }
    QString emptyTitle() const { return _emptyTitle; }
    // The rows of the tab shown (cards, in list order). A row's menu opens
    // with its "Acciones de …" button, a right click, or the Menu key or
    // Shift+F10 on the focused card.
    QList<QWidget*> rows() const;

    // One entry of the row menu: what it does, the object name of its menu
    // action and its label.
    struct MenuEntry {
        BackupRowAction action;
        QString objectName;
        QString label;
    };
    // The row menu's entries, in order.
    static QList<MenuEntry> menuEntries();
    // Runs a row menu entry for `backup` of `kind`, as a click would.
    void runMenuEntry(BackupType kind, const BackupInfo& backup, BackupRowAction action);
    // The header actions and the reload of the tab shown (the list's pull-down).
    void createBackup(BackupType kind);
    void reconnectGoogleDrive();
    void reload();

    // Title of the save panel of downloaded backups.
    // What the tab shows for the state's error: the missing Google connection
    // in the administrator's words, any other error as it is.
    static std::optional<QString> shownError(const std::optional<QString>& error);
    static QString savePanelTitle() { return QStringLiteral("Guardar archivo de respaldo"); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _refresh();
    void _loadBackupsForTab(int index);
    QWidget* _row(BackupType kind, const BackupInfo& backup);
    void _openMenu(QWidget* anchor, BackupType kind, const BackupInfo& backup);

    // Dialog helpers.
    QPointer<AppSheet> _showProgress(const QString& message, const QString& detail = {},
                                     bool cancellable = false);
    static void _closeProgress(QPointer<AppSheet>& progress);
    void _showSnack(const QString& message, bool error = false, int durationMs = 4000);

    // The flows; each takes the page by a guarded pointer and checks it after
    // every wait.
    static QCoro::Task<void> _createBackup(QPointer<AdminBackupsView> view, BackupType kind);
    // The permission dialog of a project folder that cannot be read, then the
    // folder chooser: the folder chosen, or nothing.
    static QCoro::Task<std::optional<QString>> _askProjectFolder(QPointer<AdminBackupsView> view);
    static QCoro::Task<void> _reconnectGoogleDrive(QPointer<AdminBackupsView> view);
    static QCoro::Task<void> _deleteBackup(QPointer<AdminBackupsView> view, BackupType kind,
                                           BackupInfo backup);
    static QCoro::Task<void> _showDetails(QPointer<AdminBackupsView> view, BackupType kind,
                                          BackupInfo backup);
    static QCoro::Task<void> _downloadBackup(QPointer<AdminBackupsView> view, BackupType kind,
                                             BackupInfo backup);
    static QCoro::Task<void> _restoreBackup(QPointer<AdminBackupsView> view, BackupType kind,
                                            BackupInfo backup);
    // Asks for a place with the save panel and writes `bytes` there; the path,
    // or nothing when the user cancelled or writing failed (a snack says why).
    static QCoro::Task<std::optional<QString>>
    _saveBackupFile(QPointer<AdminBackupsView> view, QString suggestedName, QByteArray bytes, bool zip);
    // "Descarga completada" with where the file went ("Compartir" for a ZIP).
    static QCoro::Task<void> _showSaved(QPointer<AdminBackupsView> view, QString path, bool shareable);

    QPointer<BackupViewModel> _vm;
    // The row menu while it is open.
    QPointer<QMenu> _menu;
    int _tab = 0;
    bool _shownOnce = false;
    QString _bodyState;
    QString _emptyTitle;
    QString _listKey;

    QList<AppButton*> _headerButtons;
    AppInlineMessage* _success = nullptr;
    AppInlineMessage* _error = nullptr;
    AppSegmentedControl* _tabs = nullptr;
    AppIconButton* _reload = nullptr;
    QTimer* _settle = nullptr;
    QStackedLayout* _body = nullptr;
    QWidget* _loading = nullptr;
    QWidget* _message = nullptr;
    QScrollArea* _scroll = nullptr;
    QVBoxLayout* _rows = nullptr;
};
