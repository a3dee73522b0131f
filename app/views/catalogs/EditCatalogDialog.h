#pragma once

#include "models/Catalog.h"
#include "models/CatalogSummary.h"
#include "utils/PickedFile.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class AppButton;
class AppForm;
class AppIconButton;
class AppText;
class AppTextController;
class QStackedLayout;
class QLabel;

// "Editar catálogo": name, description, columns and the catalog's picture,
// which can be replaced by a picked image (uploaded on save) or removed.
class EditCatalogDialog : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<void(const QString& name, const QString& description,
                                        const QStringList& columns, const std::optional<QString>& thumbnail)>;

    // `userId`: the signed-in user, who owns the upload (the catalog's owner when empty).
    EditCatalogDialog(Catalog catalog, QString userId, Callback onSave, QWidget* parent = nullptr);
    // From the catalogs list: the rows' first picture as the list knows it.
    EditCatalogDialog(const CatalogSummary& catalog, QString userId, Callback onSave,
                      QWidget* parent = nullptr);

    // What the preview shows now.
    enum class Preview { picked, thumbnail, firstRowImage, none };
    Preview preview() const;
    bool offersRemove() const;
    bool showsFirstRowNote() const;
    bool isUploading() const { return _uploading; }
    const std::optional<PickedFile>& pickedImage() const { return _picked; }

    AppTextController* nameText() const { return _name; }
    AppTextController* descriptionText() const { return _description; }
    AppTextController* columnsText() const { return _columns; }
    AppButton* saveButton() const { return _save; }

    // What the controls do.
    QCoro::Task<void> pickImage();
    void setPickedImage(const PickedFile& file);
    void removeImage();
    QCoro::Task<void> save();

private:
    void _refresh();
    void _showPreview();

    Catalog _catalog;
    // Shown when the catalog has no picture of its own.
    std::optional<QString> _firstRowPicture;
    QString _userId;
    Callback _onSave;
    std::optional<PickedFile> _picked;
    bool _thumbnailRemoved = false;
    bool _uploading = false;
    Preview _shown = Preview::none;

    AppForm* _form = nullptr;
    AppTextController* _name = nullptr;
    AppTextController* _description = nullptr;
    AppTextController* _columns = nullptr;
    QWidget* _previewHolder = nullptr;
    QPointer<QWidget> _previewWidget;
    AppIconButton* _camera = nullptr;
    AppButton* _select = nullptr;
    AppButton* _remove = nullptr;
    QWidget* _uploadingRow = nullptr;
    AppText* _firstRowNote = nullptr;
    AppButton* _save = nullptr;
    AppButton* _cancel = nullptr;
};
