/*
 * Builds the form that edits a catalog's name, description, columns and picture, and hands the
 * result to a callback on saving. Choosing or removing a picture changes nothing but members of
 * the dialog, and _refresh then derives the preview, the note and the buttons from them. The
 * upload waits until save(), which sends a picked image first and passes the reference it gets
 * back to the callback. While _uploading is set, new picks, removal and a second save are refused.
 * Both coroutines hold a QPointer to the dialog and test it after their wait, because the dialog
 * can be gone by then.
 */
#include "EditCatalogDialog.h"

#include "CreateCatalogDialog.h"
#include "controls/AppButton.h"
#include "controls/AppDialog.h"
#include "controls/AppForm.h"
#include "controls/AppIconButton.h"
#include "controls/AppLoadingIndicator.h"
#include "controls/AppSnackBar.h"
#include "controls/AppText.h"
#include "controls/AppTextController.h"
#include "controls/AppTextField.h"
#include "controls/images/PickedImageView.h"
#include "controls/images/PresignedCachedImage.h"
#include "theme/AppColors.h"
#include "utils/AppError.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "utils/Log.h"
#include "viewmodels/CatalogFileUpload.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Side of the square preview in pixels; the picture area and the camera button are placed from it.
constexpr int kPreview = 120;

// The icon is 48 pixels but its label takes the full preview square, so the area keeps its size
// whichever preview is in it.
QLabel* pictureIcon(AppIconKind kind, const QColor& color) {
    auto* l = new QLabel;
    l->setPixmap(AppIcon(kind).pixmap(48, color));
    l->setAlignment(Qt::AlignCenter);
    l->setFixedSize(kPreview, kPreview);
    return l;
}

} // namespace

// The delegated constructor has already built the form with the picture found in the catalog's
// rows. The summary's picture then takes its place, so the preview, the note and the buttons are
// derived a second time.
EditCatalogDialog::EditCatalogDialog(const CatalogSummary& catalog, QString userId, Callback onSave,
                                     QWidget* parent)
    : EditCatalogDialog(catalog.catalog, std::move(userId), std::move(onSave), parent) {
    _firstRowPicture = catalog.firstPicture;
    _refresh();
}

// _firstRowPicture is read from the member _catalog, not from the parameter, which has been moved
// from by then. This relies on _catalog being declared before _firstRowPicture in the class.
EditCatalogDialog::EditCatalogDialog(Catalog catalog, QString userId, Callback onSave, QWidget* parent)
    : QWidget(parent)
    , _catalog(std::move(catalog))
    , _firstRowPicture(_catalog.getFirstImageFromRows())
    , _userId(std::move(userId))
    , _onSave(std::move(onSave)) {
    _name = new AppTextController(_catalog.name, this);
    _description = new AppTextController(_catalog.description, this);
    _columns = new AppTextController(_catalog.columns.join(QStringLiteral(", ")), this);
    _form = new AppForm;
    _form->setFixedWidth(400);
    auto* column = new QVBoxLayout(_form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // Picture area: preview with the camera button, then "Seleccionar" and "Eliminar".
    auto* pictureArea = new QWidget;
    pictureArea->setFixedSize(kPreview + 16, kPreview + 8);
    // Created before the camera button under the same parent, so the button is stacked above it.
    // Previews are swapped inside the holder's layout, which leaves that stacking alone.
    _previewHolder = new QWidget(pictureArea);
    _previewHolder->setGeometry(0, 0, kPreview, kPreview);
    new QVBoxLayout(_previewHolder);
    _previewHolder->layout()->setContentsMargins(0, 0, 0, 0);
    _camera = new AppIconButton(
        AppIcon(AppIconKind::camera), QStringLiteral("Cambiar imagen"),
        [this] { startDetached(pickImage(), QStringLiteral("selección de imagen")); },
        palette().color(QPalette::Highlight), 18, pictureArea);
    // Puts the button at 102, 98, near the lower right corner of the 120 pixel square. The area
    // around it is 136 by 128, which leaves room for the button to hang over the edge.
    _camera->move(kPreview - 18, kPreview - 22);
    auto* centre = new QHBoxLayout;
    centre->addStretch(1);
    centre->addWidget(pictureArea);
    centre->addStretch(1);
    column->addLayout(centre);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _select = new AppButton(
        QStringLiteral("Seleccionar"),
        [this] { startDetached(pickImage(), QStringLiteral("selección de imagen")); },
        AppIcon(AppIconKind::photoLibrary), AppButtonVariant::secondary, AppButtonSize::small);
    buttons->addWidget(_select);
    _remove = new AppButton(
        QStringLiteral("Eliminar"), [this] { removeImage(); }, AppIcon(AppIconKind::trash),
        AppButtonVariant::destructive, AppButtonSize::small);
    buttons->addWidget(_remove);
    buttons->addStretch(1);
    column->addLayout(buttons);
    _uploadingRow = new QWidget;
    auto* uploading = new QHBoxLayout(_uploadingRow);
    uploading->setContentsMargins(0, 0, 0, 0);
    uploading->addStretch(1);
    uploading->addWidget(new AppLoadingIndicator(16, QStringLiteral("Subiendo imagen")));
    uploading->addWidget(new AppText(QStringLiteral("Subiendo imagen..."), AppTextStyle::small));
    uploading->addStretch(1);
    column->addWidget(_uploadingRow);
    _firstRowNote = new AppText(QStringLiteral("Mostrando primera imagen de las filas"), AppTextStyle::small);
    _firstRowNote->setColorRole(AppText::secondary());
    _firstRowNote->setAlignment(Qt::AlignHCenter);
    column->addWidget(_firstRowNote);

    AppTextFieldOptions name;
    name.controller = _name;
    name.label = QStringLiteral("Nombre");
    name.inputAction = AppInputAction::next;
    name.validator = [](const std::optional<QString>& v) -> std::optional<QString> {
        if (!v || v->isEmpty()) return QStringLiteral("El nombre es obligatorio");
        return std::nullopt;
    };
    column->addWidget(new AppTextField(name));
    AppTextFieldOptions description;
    description.controller = _description;
    description.label = QStringLiteral("Descripción");
    description.minLines = 3;
    description.maxLines = 3;
    column->addWidget(new AppTextField(description));
    AppTextFieldOptions columns;
    columns.controller = _columns;
    columns.label = QStringLiteral("Columnas separadas por comas");
    columns.inputAction = AppInputAction::done;
    columns.onSubmitted = [this](const QString&) {
        startDetached(save(), QStringLiteral("guardar catálogo"));
    };
    column->addWidget(new AppTextField(columns));

    auto* dialog = new AppDialog(
        QStringLiteral("Editar catálogo"), _form,
        {AppDialogAction{QStringLiteral("Cancelar"), [this] { AppDialog::closeSheetOf(this); }},
         AppDialogAction{QStringLiteral("Guardar"),
                         [this] { startDetached(save(), QStringLiteral("guardar catálogo")); }, true}},
        true);
    // The indexes follow the order of the actions above: cancel, then save. value() gives a null
    // pointer for a missing index, and _refresh tests _save for that.
    const auto dialogButtons = dialog->actionButtons();
    _cancel = dialogButtons.value(0);
    _save = dialogButtons.value(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(dialog);
    setAccessibleName(QStringLiteral("Editar catálogo"));
    // Has to come after the controls are built, because _refresh uses all of them except _save
    // without a null test.
    _refresh();
}

// The order of the tests is the priority: a picked file, then the catalog's own thumbnail unless
// it was removed, then the picture from the rows. Removing the thumbnail of a catalog whose rows
// have a picture therefore shows that picture, not an empty preview.
EditCatalogDialog::Preview EditCatalogDialog::preview() const {
    if (_picked) return Preview::picked;
    if (_catalog.miniatura && !_catalog.miniatura->isEmpty() && !_thumbnailRemoved) return Preview::thumbnail;
    if (_firstRowPicture) return Preview::firstRowImage;
    return Preview::none;
}

// A picture taken from the rows does not count, since it is not the catalog's own and there is
// nothing here to remove.
bool EditCatalogDialog::offersRemove() const {
    const bool hasThumbnail = _catalog.miniatura && !_catalog.miniatura->isEmpty() && !_thumbnailRemoved;
    return (_picked || hasThumbnail) && !_uploading;
}

bool EditCatalogDialog::showsFirstRowNote() const {
    return preview() == Preview::firstRowImage;
}

void EditCatalogDialog::_showPreview() {
    const Preview now = preview();
    // An unchanged kind of preview keeps its widget, so a refresh for another reason does not load
    // the picture again. A picked image is rebuilt regardless, because a second pick gives the
    // same kind with a different file.
    if (_previewWidget && now == _shown && now != Preview::picked) return;
    _shown = now;
    // Deletion waits for the event loop, so the old widget still exists while its successor is
    // built; the pointer is reassigned below.
    if (_previewWidget) _previewWidget->deleteLater();
    const AppColors c = AppColors::of(this);
    switch (now) {
    case Preview::picked:
        _previewWidget = new PickedImageView(*_picked, kPreview, PickedImageView::Shape::roundedSquare,
                                             QStringLiteral("Imagen seleccionada"));
        break;
    case Preview::thumbnail:
    case Preview::firstRowImage: {
        // Both optionals can be dereferenced here, because preview() returns these two kinds only
        // when the matching one holds a value.
        const QString address = now == Preview::thumbnail ? *_catalog.miniatura : *_firstRowPicture;
        _previewWidget =
            new PresignedCachedImage(address, kPreview, kPreview, new AppLoadingIndicator(20),
                                     pictureIcon(AppIconKind::imageNotSupported, c.textSecondary));
        break;
    }
    case Preview::none:
        _previewWidget = pictureIcon(AppIconKind::image, c.textSecondary);
        break;
    }
    _previewHolder->layout()->addWidget(_previewWidget);
}

// Must run after any change to _picked, _thumbnailRemoved or _uploading, as nothing else brings
// the controls in line with them. The cancel button is left enabled during an upload, so the
// dialog can be closed while save() is waiting.
void EditCatalogDialog::_refresh() {
    _showPreview();
    _remove->setVisible(offersRemove());
    _uploadingRow->setVisible(_uploading);
    _firstRowNote->setVisible(showsFirstRowNote());
    _camera->setEnabled(!_uploading);
    _select->setEnabled(!_uploading);
    if (_save) {
        _save->setLabel(_uploading ? QStringLiteral("Subiendo…") : QStringLiteral("Guardar"));
        _save->setEnabled(!_uploading);
    }
}

void EditCatalogDialog::setPickedImage(const PickedFile& file) {
    _picked = file;
    _thumbnailRemoved = false;
    Log::line(QStringLiteral("✅ Imagen seleccionada: %1").arg(file.name));
    _refresh();
}

// Drops the pick and the saved thumbnail together: after picking over an existing thumbnail, one
// removal does not bring the old one back.
void EditCatalogDialog::removeImage() {
    if (!offersRemove()) return;
    _picked.reset();
    _thumbnailRemoved = true;
    _refresh();
}

QCoro::Task<void> EditCatalogDialog::pickImage() {
    QPointer<EditCatalogDialog> self(this);
    if (_uploading) co_return;
    const Outcome<std::optional<PickedFile>> picked =
        co_await pickOneFile(QString::fromUtf8("Seleccionar imagen"));
    // The dialog may have been destroyed while the file chooser was open, so no member may be
    // touched before this test.
    if (!self) co_return;
    if (!picked.ok()) {
        AppSnackBar::show(this, QString::fromUtf8("Error al seleccionar imagen: %1").arg(picked.errorText()),
                          {}, 5000);
        co_return;
    }
    // A successful outcome without a file leaves the current picture as it was.
    if (picked.value()) setPickedImage(*picked.value());
}

QCoro::Task<void> EditCatalogDialog::save() {
    QPointer<EditCatalogDialog> self(this);
    if (_uploading) co_return;
    if (!_form->validate()) co_return;
    const QString name = _name->text().trimmed();
    const QString description = _description->text().trimmed();
    const QStringList columns = parseCatalogColumns(_columns->text());
    // Starts from the stored reference, so an untouched picture is passed on unchanged. A removal
    // empties it, and a finished upload replaces it.
    std::optional<QString> thumbnail = _catalog.miniatura;
    if (_thumbnailRemoved && !_picked) thumbnail.reset();
    if (_picked) {
        _uploading = true;
        _refresh();
        // Copied into the coroutine, so the upload does not depend on _picked staying the same
        // during the wait.
        const PickedFile file = *_picked;
        const QString owner = _userId.isEmpty() ? _catalog.userId : _userId;
        // The exception is carried out of the handler so that the single test of self below covers
        // success and failure alike before a member is used.
        std::exception_ptr failure;
        QString reference;
        try {
            reference = co_await CatalogFileUpload::send(_catalog.id, file, FileType::image, owner);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        // Cleared on both outcomes; otherwise the buttons would stay disabled and further saves
        // would return at once.
        _uploading = false;
        if (failure) {
            // The dialog stays open with what was entered.
            _refresh();
            AppSnackBar::show(this, QString::fromUtf8("Error al subir imagen: %1").arg(errorText(failure)),
                              AppColors::of(this).danger);
            // Leaves before the callback, so a failed upload saves nothing. _picked is still set,
            // and pressing save again retries the upload.
            co_return;
        }
        Log::line(QString::fromUtf8("✅ Imagen del catálogo subida: %1").arg(reference));
        thumbnail = reference;
        _refresh();
    }
    if (_onSave) _onSave(name, description, columns, thumbnail);
    AppDialog::closeSheetOf(this);
}
