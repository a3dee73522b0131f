#pragma once

#include "ColumnTypes.h"
#include "ImportTable.h"
#include "models/OrderedStringMap.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// Importing rows from a CSV file or an Excel workbook: reading the file off
// the user-interface thread, matching its columns with a catalog's, and
// turning its rows into row data. Nothing here changes a catalog: callers
// hand the rows to the catalog's state in one step.
class ImportService {
public:
    enum class Format { csv, xlsx };

    // What was read from a file.
    struct Sheet {
        Format format = Format::csv;
        QString fileName;       // without folder
        QString suggestedName;  // the file name without its extension (for a new catalog)
        QStringList sheetNames; // XLSX: every sheet of the workbook
        int sheetIndex = 0;
        QString details; // "CSV, UTF-8, separado por punto y coma"
        std::shared_ptr<const ImportTable> table;
    };

    // Where one column of the file goes.
    struct ColumnChoice {
        enum Kind { existing, newColumn, skip };
        ColumnChoice() = default;
        ColumnChoice(Kind k, QString t, columns::ColumnSetting s = {})
            : kind(k)
            , target(std::move(t))
            , setting(std::move(s)) {}
        Kind kind = skip;
        QString target; // the catalog column (existing) or the new column's name
        // A new column's type and whether it is required; its cells are
        // stored in the type's canonical form (a cell that does not convert
        // is kept as it is).
        columns::ColumnSetting setting;
    };

    // The rows to add, the columns the catalog gains and their settings.
    struct Rows {
        QStringList newColumns;
        columns::ColumnSettings newColumnSettings;
        QList<OrderedStringMap> rows;
    };

    // What the file's cells suggest for each of its columns: the type every
    // value of its first rows reads as (text when none), and whether every
    // row has a value.
    struct ColumnProposal {
        columns::ColumnType type = columns::ColumnType::text;
        bool complete = true;
    };
    static constexpr qsizetype kTypeSampleRows = 2000;
    static QList<ColumnProposal> proposeColumns(const ImportTable& table);
    // How the file's texts are read: a workbook's numbers are written the
    // canonical way, a CSV file's as people write them.
    static columns::Form formOf(Format format) {
        return format == Format::xlsx ? columns::Form::stored : columns::Form::entered;
    }

    // The format by the file's first bytes (not its name); throws ImportError for
    // anything else, with the reason (an encrypted or old Excel workbook, a binary file).
    static Format sniff(const QString& path);

    // Reads `path` (the sheet at `sheetIndex` of a workbook) on a worker thread.
    // `progress` may be polled and cancelled from the calling thread meanwhile.
    static QCoro::Task<Sheet> readFile(QString path, int sheetIndex,
                                       std::shared_ptr<ImportProgress> progress);
    // The same, on the calling thread.
    static Sheet readFileNow(const QString& path, int sheetIndex, ImportProgress* progress = nullptr);

    // A name compared without case and accents: "Categoría" and "CATEGORIA" match.
    static QString matchKey(const QString& name);
    // Each file column to the catalog column of the same name, else to a new
    // column named like it (every column is new for a catalog without columns).
    static QList<ColumnChoice> defaultMapping(const QStringList& fileColumns,
                                              const QStringList& catalogColumns);
    // A problem with a mapping that blocks the import (two file columns to one
    // catalog column, a nameless new column, nothing imported), or empty.
    static QString mappingProblem(const QList<ColumnChoice>& choices, const QStringList& fileColumns,
                                  const QStringList& catalogColumns);

    // The setting a file column's cells are converted to: a new column's own,
    // an existing column's from the catalog's settings; none when skipped.
    static std::optional<columns::ColumnSetting> settingFor(const ColumnChoice& choice,
                                                            const columns::ColumnSettings& catalogSettings);

    // The data of every row: each catalog column (and each new one), in order,
    // with the mapped cell or an empty text, as the row editor saves it. A
    // cell going to a typed column (new, or existing with its type in
    // `catalogSettings`) is stored in the type's canonical form, as typing it
    // in the row editor would; one that does not convert is kept as it is.
    static Rows buildRows(const ImportTable& table, const QList<ColumnChoice>& choices,
                          const QStringList& catalogColumns, ImportProgress* progress = nullptr,
                          columns::Form form = columns::Form::entered,
                          const columns::ColumnSettings& catalogSettings = {});
    static QCoro::Task<Rows> buildRowsAsync(std::shared_ptr<const ImportTable> table,
                                            QList<ColumnChoice> choices, QStringList catalogColumns,
                                            std::shared_ptr<ImportProgress> progress,
                                            columns::Form form = columns::Form::entered,
                                            columns::ColumnSettings catalogSettings = {});

    // The cells of one file column that would not convert to `setting`
    // (every row, not only the preview's): how many, and the first distinct
    // values, for the preview to list before importing.
    struct ColumnCheck {
        qsizetype failed = 0;
        QStringList examples; // at most kCheckExamples, in the file's order
    };
    static constexpr int kCheckExamples = 5;
    static ColumnCheck checkColumn(const ImportTable& table, int fileColumn,
                                   const columns::ColumnSetting& setting, columns::Form form,
                                   const ImportProgress* progress = nullptr);
    static QCoro::Task<ColumnCheck> checkColumnAsync(std::shared_ptr<const ImportTable> table, int fileColumn,
                                                     columns::ColumnSetting setting, columns::Form form,
                                                     std::shared_ptr<ImportProgress> progress);

    // What the file picker offers.
    static QStringList nameFilters();
};
