#pragma once

#include <QCoroTask>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class AppDialog;
class AppForm;
class AppInlineMessage;
class AppTextController;

// Splits the columns text at every comma: parts trimmed, empty ones dropped, order kept.
QStringList parseCatalogColumns(const QString& text);

// "Nuevo catálogo": name (required), description and comma-separated columns.
// The dialog stays open until the creation is done: a refusal is shown in it
// with the user's input kept.
class CreateCatalogDialog : public QWidget {
    Q_OBJECT
public:
    // Creates the catalog; gives the text of a refusal, or nothing when created
    // (or kept on this computer to be sent later).
    using Callback = std::function<QCoro::Task<std::optional<QString>>(QString name, QString description,
                                                                       QStringList columns)>;

    explicit CreateCatalogDialog(Callback onCreate, QWidget* parent = nullptr);

    AppTextController* nameText() const { return _name; }
    AppTextController* descriptionText() const { return _description; }
    AppTextController* columnsText() const { return _columns; }
    AppDialog* dialog() const { return _dialog; }
    AppInlineMessage* errorMessage() const { return _error; }
    // Validates; on success hands the values to the callback, and closes once
    // it answers without a refusal.
    bool submit();

private:
    QCoro::Task<void> _create(QString name, QString description, QStringList columns);

    Callback _onCreate;
    AppInlineMessage* _error = nullptr;
    bool _busy = false;
    AppForm* _form = nullptr;
    AppDialog* _dialog = nullptr;
    AppTextController* _name = nullptr;
    AppTextController* _description = nullptr;
    AppTextController* _columns = nullptr;
};
