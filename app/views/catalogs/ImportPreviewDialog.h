#pragma once

#include "services/ImportService.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class AppButton;
class AppInlineMessage;
class AppText;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QProgressBar;
class QTableWidget;
class QTimer;

// The preview of a file to import: it is read off the user-interface thread
// with progress (and can be cancelled), then its first rows are shown with
// one choice per file column: a column of the catalog (matched by name at
// first), a new column, or "Omitir". Cells going to a typed column (an
// existing one's type, or the type chosen for a new one) are stored the
// type's way; those that would not convert are counted over every row and
// listed before importing (they are imported as they are). "Importar" turns
// every row into row data and hands it to the caller; a file that cannot be
// read shows why and imports nothing.
class ImportPreviewDialog : public QWidget {
    Q_OBJECT
public:
    enum class Mode { intoCatalog, newCatalog };
    struct Outcome {
        QString catalogName; // newCatalog only
        ImportService::Rows rows;
    };
    using Finish = std::function<void(std::optional<Outcome>)>;

    static constexpr int kPreviewRows = 20;

    ImportPreviewDialog(QString path, QStringList catalogColumns, columns::ColumnSettings catalogSettings,
                        Mode mode, Finish onFinish, QWidget* parent = nullptr);
    // A reading still running is told to stop.
    ~ImportPreviewDialog() override;

    // Shows the preview of `path` over `page` (picking a file first when
    // `path` is empty); the rows to add, or nothing when the user cancels at
    // any point.
    static QCoro::Task<std::optional<Outcome>> run(QPointer<QWidget> page, QStringList catalogColumns,
                                                   Mode mode, QString path = {},
                                                   columns::ColumnSettings catalogSettings = {});

    // What the controls do.
    QCoro::Task<void> load(int sheetIndex);
    QCoro::Task<void> confirm();
    void cancel();

    // State, for tests.
    bool isBusy() const { return bool(_progress); }
    std::optional<QString> errorText() const;
    const ImportService::Sheet* sheet() const { return _sheet ? &*_sheet : nullptr; }
    QList<ImportService::ColumnChoice> choices() const;
    QComboBox* targetBox(int fileColumn) const { return _targets.value(fileColumn); }
    // A new column's type, proposed from the file's cells.
    QComboBox* typeBox(int fileColumn) const { return _types.value(fileColumn); }
    QLineEdit* nameField(int fileColumn) const { return _names.value(fileColumn); }
    QLineEdit* catalogNameField() const { return _catalogName; }
    QComboBox* sheetBox() const { return _sheetBox; }
    QTableWidget* previewTable() const { return _preview; }
    AppButton* importButton() const { return _import; }
    AppButton* cancelButton() const { return _cancel; }
    QString countText() const;
    // The type of the catalog column a file column goes to ("Número"), shown in place of the type box.
    AppText* targetTypeText(int fileColumn) const { return _targetTypes.value(fileColumn); }
    // What would not convert ("2 valores de «Precio» no se pueden leer como Número…"); none when all do.
    std::optional<QString> conversionText() const;
    // Whether some column's cells are still being checked.
    bool isCheckingValues() const { return !_checking.isEmpty(); }

    QSize sizeHint() const override { return {780, 640}; }

private:
    void _showBusy(const QString& text);
    void _showSheet();
    void _updateState();
    void _finish(std::optional<Outcome> outcome);
    // Lists the values that would not convert, checking the columns not checked yet.
    void _refreshConversions();
    QCoro::Task<void> _check(int fileColumn, columns::ColumnSetting setting, QString key);

    QString _path;
    QStringList _catalogColumns;
    columns::ColumnSettings _catalogSettings;
    Mode _mode;
    Finish _onFinish;
    std::optional<ImportService::Sheet> _sheet;
    std::shared_ptr<ImportProgress> _progress;
    bool _finished = false;

    AppText* _details = nullptr;
    QLineEdit* _catalogName = nullptr;
    QComboBox* _sheetBox = nullptr;
    QWidget* _busyBox = nullptr;
    AppText* _busyText = nullptr;
    QProgressBar* _bar = nullptr;
    QTimer* _poll = nullptr;
    AppInlineMessage* _error = nullptr;
    AppText* _count = nullptr;
    QTableWidget* _preview = nullptr;
    QWidget* _mappingBox = nullptr;
    QWidget* _mappingScroll = nullptr;
    QWidget* _mappingTitle = nullptr;
    QGridLayout* _mapping = nullptr;
    QList<QComboBox*> _targets;
    QList<QComboBox*> _types;
    QList<ImportService::ColumnProposal> _proposals;
    QList<QLineEdit*> _names;
    QList<AppText*> _targetTypes;
    AppInlineMessage* _conversion = nullptr;
    // The checks of file columns against settings, by column and setting.
    QHash<QString, ImportService::ColumnCheck> _checks;
    QSet<QString> _checking;
    std::shared_ptr<ImportProgress> _checkProgress;
    AppButton* _cancel = nullptr;
    AppButton* _import = nullptr;
};
