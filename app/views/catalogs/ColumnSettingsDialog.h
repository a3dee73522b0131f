#pragma once

#include "ColumnTypes.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class AppCheckboxTile;
class CatalogDetailViewModel;
class QComboBox;
class QLineEdit;

// What a column is: its type, the options of a list and whether every row
// must give it a value. Edited in place; setting() reads the controls.
class ColumnSettingsForm : public QWidget {
    Q_OBJECT
public:
    explicit ColumnSettingsForm(const QString& column, const columns::ColumnSetting& setting,
                                QWidget* parent = nullptr);

    columns::ColumnSetting setting() const;
    QComboBox* typeBox() const { return _type; }
    QLineEdit* optionsField() const { return _options; }
    AppCheckboxTile* requiredBox() const { return _required; }

signals:
    void changed();

private:
    void _showOptions();

    QComboBox* _type = nullptr;
    QWidget* _optionsRow = nullptr;
    QLineEdit* _options = nullptr;
    AppCheckboxTile* _required = nullptr;
};

// Asks for the column's settings in a dialog and, once saved, applies them
// through applyColumnSettings.
QCoro::Task<void> editColumnSettings(QPointer<QWidget> context, QPointer<CatalogDetailViewModel> state,
                                     QString column);
// Gives `column` the settings `setting`: when some values would not convert they
// are listed first and the user is asked; then settings and values change as
// one step to undo. Nothing happens when the settings are the same.
QCoro::Task<void> applyColumnSettings(QPointer<QWidget> context, QPointer<CatalogDetailViewModel> state,
                                      QString column, columns::ColumnSetting setting);
