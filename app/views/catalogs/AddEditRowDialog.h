#pragma once

#include "models/Catalog.h"
#include "utils/PickedFile.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

class AppButton;
class QHBoxLayout;
class AppForm;
class AppIconButton;
class AppInlineMessage;
class AppTextController;
class AppTextField;
class QVBoxLayout;

// The form in which a catalog row is written: one field per column and three
// file sections (images, documents, multimedia) whose files are picked from
// disk or given by address, each with an optional title. Saving uploads the
// newly picked files, then hands the row's values and files to the caller.
class AddEditRowDialog : public QWidget {
    Q_OBJECT
public:
    enum Kind { images = 0, documents = 1, multimedia = 2 };
    using SaveCallback = std::function<void(const OrderedStringMap&, const RowFiles&)>;

    AddEditRowDialog(Catalog catalog, std::optional<CatalogRow> row, SaveCallback onSave,
                     std::function<void()> onCancel, QWidget* parent = nullptr);

    // Offers "Historial" (editing a row the server has): `open` shows the row's versions.
    void setHistoryAction(std::function<void()> open);
    AppButton* historyButton() const { return _history; }

    // What the controls do.
    QCoro::Task<void> selectFile(Kind kind, bool allowMultiple);
    void addUrl(Kind kind, const QString& address);
    void removeFileOrUrl(Kind kind, int position);
    void updateFileTitle(const QString& key, const QString& text);
    QCoro::Task<void> handleSave();

    // State, for tests.
    const QList<PickedFile>& picked(Kind kind) const { return _picked[kind]; }
    const QStringList& references(Kind kind) const { return _refs[kind]; }
    const OrderedStringMap& fileTitles() const { return _titles; }
    AppTextController* titleController(const QString& key) const { return _titleControllers.value(key); }
    AppTextField* fieldFor(const QString& column) const { return _fields.value(column); }
    // The input of a typed column beside its field: a list of its values
    // (Sí/No, Lista, Valoración), "Elegir fecha", or "Abrir" for a link.
    QWidget* chooserFor(const QString& column) const { return _choosers.value(column); }
    std::optional<QString> uploadError() const { return _uploadError; }
    bool isSaving() const { return _isSaving; }
    bool isBusy() const;
    AppButton* saveButton() const { return _save; }
    AppButton* cancelButton() const { return _cancel; }
    AppIconButton* closeButton() const { return _close; }
    // Progress of a picked file's upload (0..1), by its path.
    double progressOf(const QString& path) const { return _progress.value(path, 0.0); }

    // A sheet of 600 × 700 where the window allows it.
    QSize sizeHint() const override { return {600, 700}; }

    // The extensions each section keeps.
    static const QStringList& allowedExtensions(Kind kind);

private:
    void _rebuildFiles();
    void _refresh();
    QWidget* _section(Kind kind);
    AppTextController* _controllerFor(const QString& key, const QString& text);
    void _moveTitle(const QString& from, const QString& to);
    // Uploads the files of `kind` still pending, as the signed-in user's.
    QCoro::Task<bool> _uploadKind(Kind kind);
    QWidget* _chooserFor(const QString& name, const columns::ColumnSetting& setting,
                         AppTextController* controller);
    QCoro::Task<void> _chooseDate(QString name, QPointer<AppTextController> controller);

    Catalog _catalog;
    bool _isEdit = false;
    SaveCallback _onSave;
    std::function<void()> _onCancel;
    QList<std::pair<QString, AppTextController*>> _controllers; // per column, in order
    QHash<QString, AppTextField*> _fields;
    QHash<QString, QWidget*> _choosers;
    std::array<QList<PickedFile>, 3> _picked;
    std::array<QStringList, 3> _refs;
    std::array<bool, 3> _busy{false, false, false};
    OrderedStringMap _titles;
    QHash<QString, AppTextController*> _titleControllers;
    QHash<QString, double> _progress;
    std::optional<QString> _uploadError;
    bool _isSaving = false;

    AppForm* _form = nullptr;
    AppInlineMessage* _error = nullptr;
    QVBoxLayout* _filesLayout = nullptr;
    AppButton* _cancel = nullptr;
    AppButton* _save = nullptr;
    AppButton* _history = nullptr;
    QHBoxLayout* _buttons = nullptr;
    AppIconButton* _close = nullptr;
};
