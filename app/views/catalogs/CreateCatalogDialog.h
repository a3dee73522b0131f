#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>

class AppDialog;
class AppForm;
class AppTextController;

// Splits the columns text at every comma: parts trimmed, empty ones dropped, order kept.
QStringList parseCatalogColumns(const QString& text);

// "Nuevo catálogo": name (required), description and comma-separated columns.
class CreateCatalogDialog : public QWidget {
    Q_OBJECT
public:
    using Callback =
        std::function<void(const QString& name, const QString& description, const QStringList& columns)>;

    explicit CreateCatalogDialog(Callback onCreate, QWidget* parent = nullptr);

    AppTextController* nameText() const { return _name; }
    AppTextController* descriptionText() const { return _description; }
    AppTextController* columnsText() const { return _columns; }
    AppDialog* dialog() const { return _dialog; }
    // Validates; on success hands the values to the callback and closes.
    bool submit();

private:
    Callback _onCreate;
    AppForm* _form = nullptr;
    AppDialog* _dialog = nullptr;
    AppTextController* _name = nullptr;
    AppTextController* _description = nullptr;
    AppTextController* _columns = nullptr;
};
