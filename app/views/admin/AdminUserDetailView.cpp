/*
 * Builds the page for one account and moves its data between a stored record, the input controls
 * and a save. The record fills the text controllers and the role and state choices; setters change
 * that state and then call _refresh, which sets the widgets from it. Photo edits live in a
 * separate view model whose changed signal leads to the same _refresh. A save first resolves the
 * photo, then sends the edited user, and on success makes the result the new record. The
 * coroutines check after each wait that the page still exists before they touch it.
 */
#include "AdminUserDetailView.h"

#include "controls/AppBadge.h"
#include "controls/AppButton.h"
#include "controls/AppCard.h"
#include "controls/AppIconButton.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppLoadingIndicator.h"
#include "controls/AppPageScaffold.h"
#include "controls/AppSegmentedControl.h"
#include "controls/AppSnackBar.h"
#include "controls/AppSwitchTile.h"
#include "controls/AppText.h"
#include "controls/AppTextController.h"
#include "controls/AppTextField.h"
#include "controls/images/PickedImageView.h"
#include "controls/images/PresignedAvatar.h"
#include "theme/AppColors.h"
#include "utils/AppError.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "utils/Log.h"
#include "viewmodels/AdminViewModel.h"
#include "viewmodels/AuthViewModel.h"
#include "viewmodels/ProfilePhotoViewModel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The camera button on the photo: a white camera on the accent colour, ringed
// with the page background so it stands off the picture.
class CameraButton : public AppIconButton {
public:
    // The size is fixed to the same 34 by 34 that sizeHint reports, which the constructor relies
    // on when it places the button over the photo by coordinates.
    CameraButton(AppIconButton::Action action, QWidget* parent)
        : AppIconButton(AppIcon(AppIconKind::camera), QStringLiteral("Cambiar foto"), std::move(action),
                        Qt::white, 16, parent) {
        setFixedSize(34, 34);
    }
    QSize sizeHint() const override { return {34, 34}; }

protected:
    // Paints the ringed disc first and then lets the base class draw the camera icon over it. A
    // disabled button gets the accent at half opacity.
    void paintEvent(QPaintEvent* event) override {
        {
            // The inner block ends this painter before the base class paints, because a widget can
            // have only one active painter at a time.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(AppColors::of(this).background, 3));
            QColor fill = palette().color(QPalette::Highlight);
            if (!isEnabled()) fill.setAlphaF(0.5);
            p.setBrush(fill);
            // Half of the 3 pixel pen falls outside the ellipse, so the rectangle is inset by 1.5
            // on each side. At 34 pixels the ellipse is 31 wide and the ring ends exactly at the
            // widget's edge instead of being clipped.
            p.drawEllipse(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
        }
        AppIconButton::paintEvent(event);
    }
};

// A titled section on `surface`, rounded.
QWidget* section(const QString& title, QWidget* body) {
    // The heading and `body` are reparented to `content` by its layout, so the caller gives up
    // ownership of `body` here.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    auto* heading = new AppText(title, AppTextStyle::body);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    column->addWidget(heading);
    column->addWidget(body);
    auto* card = new AppCard(content);
    card->setAccessibleName(title);
    return card;
}

// Turns blank input into "no value", so that a cleared optional field is sent as absent rather
// than as an empty string. "  Ana " gives "Ana"; "   " gives nothing.
std::optional<QString> trimmedOrNone(const AppTextController* c) {
    const QString t = c->text().trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

} // namespace

AdminViewModel* AdminUserDetailView::viewModel() const {
    return _admin;
}

// The order of the steps matters: controllers come first, then _resetFromUser fills them and the
// two choices, then the widgets that take those as initial values, and _refresh runs last because
// it dereferences nearly every widget member.
AdminUserDetailView::AdminUserDetailView(User user, AuthViewModel* auth, AdminViewModel* admin,
                                         QWidget* parent)
    : QWidget(parent)
    , _user(std::move(user))
    , _auth(auth)
    , _admin(admin)
    , _photoEdit(new ProfilePhotoViewModel(this)) {
    setAccessibleName(QStringLiteral("Detalles del Usuario"));
    auto text = [this] { return new AppTextController(QString(), this); };
    _emailController = text();
    _usernameController = text();
    _nameController = text();
    _fullNameController = text();
    _phoneController = text();
    _companyController = text();
    _addressController = text();
    _occupationController = text();
    // Must run before the role control and the state switch are built, since they start from
    // _isAdmin and _isActive.
    _resetFromUser();

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* canvas = new QWidget;
    auto* centre = new QHBoxLayout(canvas);
    // The form gets 6 of 8 stretch shares up to its maximum of 640. In a canvas 800 wide that is
    // about 600; at 1000 the share would be 750, so the cap applies and the two side stretches
    // take the rest, which keeps the form centred.
    centre->addStretch(1);
    auto* form = new QWidget;
    form->setMaximumWidth(640);
    form->setMinimumWidth(320);
    centre->addWidget(form, 6);
    centre->addStretch(1);
    scroll->setWidget(canvas);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 20, 0, 24);
    column->setSpacing(12);

    // Photo, with the camera button on its lower right in edit mode.
    const QColor accent = palette().color(QPalette::Highlight);
    auto* photoArea = new QWidget;
    // The right and bottom margins of 8 and 4 leave a 100 by 100 cell for the photo inside the 108
    // by 104 area. The spare strip gives the camera button room to stick out past the picture.
    photoArea->setFixedSize(108, 104);
    auto* photoLayout = new QHBoxLayout(photoArea);
    photoLayout->setContentsMargins(0, 0, 8, 4);
    _photoHolder = photoLayout;
    _camera = new CameraButton(
        [this] { startDetached(selectProfileImage(), QStringLiteral("foto del usuario")); }, photoArea);
    // The button is not in the layout, so it is placed by hand. At x 70 and 34 wide it ends at
    // 104, which is 4 past the photo's right edge; at y 66 it ends at 100, level with the photo's
    // bottom.
    _camera->move(70, 66);
    auto* photoRow = new QHBoxLayout;
    photoRow->addStretch(1);
    photoRow->addWidget(photoArea);
    photoRow->addStretch(1);
    column->addLayout(photoRow);
    _photoButtons = new QWidget;
    auto* photoButtons = new QHBoxLayout(_photoButtons);
    photoButtons->setContentsMargins(0, 0, 0, 0);
    photoButtons->addStretch(1);
    _select = new AppButton(
        QStringLiteral("Seleccionar Foto"),
        [this] { startDetached(selectProfileImage(), QStringLiteral("foto del usuario")); },
        AppIcon(AppIconKind::image));
    photoButtons->addWidget(_select);
    _remove = new AppButton(
        QStringLiteral("Eliminar"), [this] { removeProfileImage(); }, AppIcon(AppIconKind::trash),
        AppButtonVariant::destructive);
    photoButtons->addWidget(_remove);
    photoButtons->addStretch(1);
    column->addWidget(_photoButtons);
    _uploadingRow = new QWidget;
    auto* uploading = new QHBoxLayout(_uploadingRow);
    uploading->setContentsMargins(0, 0, 0, 0);
    uploading->addStretch(1);
    uploading->addWidget(new AppLoadingIndicator(16, QStringLiteral("Subiendo imagen")));
    auto* uploadingText = new AppText(QStringLiteral("Subiendo imagen..."), AppTextStyle::small);
    uploadingText->setColorRole(AppText::secondary());
    uploading->addWidget(uploadingText);
    uploading->addStretch(1);
    column->addWidget(_uploadingRow);

    // View / edit.
    _mode = new AppSegmentedControl(
        {AppSegment{false, QStringLiteral("Ver")}, AppSegment{true, QStringLiteral("Editar")}}, false,
        [this](const QVariant& v) { setEditing(v.toBool()); });
    _mode->setAccessibleName(QStringLiteral("Modo"));
    auto* modeRow = new QHBoxLayout;
    modeRow->addStretch(1);
    modeRow->addWidget(_mode);
    modeRow->addStretch(1);
    column->addLayout(modeRow);
    _ownNote = new AppText(
        QStringLiteral("Es tu propia cuenta: tu rol y tu estado solo los puede cambiar otro administrador."),
        AppTextStyle::small);
    _ownNote->setColorRole(AppText::secondary());
    _ownNote->setWordWrap(true);
    column->addWidget(_ownNote);
    AppInlineMessageOptions errorOptions;
    errorOptions.tone = AppMessageTone::error;
    errorOptions.icon = AppIcon(AppIconKind::errorCircle);
    errorOptions.boxed = true;
    _errorLine = new AppInlineMessage(std::nullopt, errorOptions);
    column->addWidget(_errorLine);

    // Role.
    auto* roleBody = new QWidget;
    auto* roleLayout = new QHBoxLayout(roleBody);
    roleLayout->setContentsMargins(0, 0, 0, 0);
    _roleChip = new AppBadge(QString(), accent);
    roleLayout->addWidget(_roleChip);
    _roleControl =
        new AppSegmentedControl({AppSegment{false, QStringLiteral("Usuario Normal")},
                                 AppSegment{true, QStringLiteral("Administrador")}},
                                _isAdmin, [this](const QVariant& v) { setAdminChoice(v.toBool()); });
    _roleControl->setAccessibleName(QStringLiteral("Rol"));
    roleLayout->addWidget(_roleControl);
    roleLayout->addStretch(1);
    column->addWidget(section(QStringLiteral("Rol"), roleBody));

    // State.
    auto* stateBody = new QWidget;
    auto* stateLayout = new QHBoxLayout(stateBody);
    stateLayout->setContentsMargins(0, 0, 0, 0);
    _stateChip = new AppBadge(QString(), AppColors::of(this).success);
    stateLayout->addWidget(_stateChip);
    _stateSwitch = new AppSwitchTile(QStringLiteral("Usuario Activo"), _isActive,
                                     [this](bool on) { setActiveChoice(on); });
    _stateSwitch->setAccessibleName(QStringLiteral("Usuario Activo"));
    stateLayout->addWidget(_stateSwitch, 1);
    stateLayout->addStretch(1);
    column->addWidget(section(QStringLiteral("Estado"), stateBody));

    // Fields.
    auto field = [this, column](AppTextController* c, const QString& label, AppIconKind icon,
                                Qt::InputMethodHints hints = Qt::ImhNone, int lines = 1) {
        AppTextFieldOptions o;
        o.controller = c;
        o.label = label;
        o.prefixIcon = AppIcon(icon);
        o.inputHints = hints;
        o.minLines = lines;
        o.maxLines = lines;
        auto* f = new AppTextField(o);
        _fields << f;
        column->addWidget(f);
        return f;
    };
    // Kept apart from the other fields because _refresh treats the email as read-only even in edit
    // mode.
    _emailField =
        field(_emailController, QStringLiteral("Email"), AppIconKind::mail, Qt::ImhEmailCharactersOnly);
    field(_usernameController, QStringLiteral("Usuario"), AppIconKind::person);
    field(_nameController, QStringLiteral("Nombre"), AppIconKind::idBadge);
    field(_fullNameController, QStringLiteral("Nombre Completo (Opcional)"), AppIconKind::idBadge);
    field(_phoneController, QStringLiteral("Teléfono (Opcional)"), AppIconKind::none,
          Qt::ImhDialableCharactersOnly);
    field(_companyController, QStringLiteral("Empresa (Opcional)"), AppIconKind::none);
    field(_occupationController, QStringLiteral("Ocupación (Opcional)"), AppIconKind::none);
    field(_addressController, QStringLiteral("Dirección (Opcional)"), AppIconKind::none, Qt::ImhNone, 3);
    column->addStretch(1);

    // Toolbar.
    _editButton =
        new AppIconButton(AppIcon(AppIconKind::edit), QStringLiteral("Editar"), [this] { setEditing(true); });
    _cancelButton = new AppButton(
        QStringLiteral("Cancelar"), [this] { cancelEditing(); }, {}, AppButtonVariant::text);
    _saveButton = new AppIconButton(AppIcon(AppIconKind::check), QStringLiteral("Guardar"),
                                    [this] { startDetached(save(), QStringLiteral("guardar usuario")); });
    AppPageScaffoldOptions options;
    options.title = QStringLiteral("Detalles del Usuario");
    options.subtitle = _user.email;
    options.leading = AppPageLeading::back;
    options.toolbarActions = {_editButton, _cancelButton, _saveButton};
    _scaffold = new AppPageScaffold(options, scroll);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_scaffold);
    // Connected only now that the widgets exist, because _refresh uses them without null checks.
    connect(_photoEdit, &ViewModel::changed, this, &AdminUserDetailView::_refresh);
    _refresh();
}

// Compares ids, so edits to the name or email do not matter. Without an authentication state or a
// signed-in user the answer is false.
bool AdminUserDetailView::isOwnAccount() const {
    return _auth && _auth->currentUser() && _auth->currentUser()->id == _user.id;
}

bool AdminUserDetailView::roleEditable() const {
    return _editing && !isOwnAccount();
}

// Copies the record into the inputs, showing a missing optional value as empty text. Photo edits
// are not touched; callers that want those dropped also call _photoEdit->clear().
void AdminUserDetailView::_resetFromUser() {
    _emailController->setText(_user.email);
    _usernameController->setText(_user.username);
    _nameController->setText(_user.name);
    _fullNameController->setText(_user.fullName.value_or(QString()));
    _phoneController->setText(_user.phone.value_or(QString()));
    _companyController->setText(_user.company.value_or(QString()));
    _addressController->setText(_user.address.value_or(QString()));
    _occupationController->setText(_user.occupation.value_or(QString()));
    _isAdmin = _user.isAdmin;
    _isActive = _user.isActive;
}

// Compares the input with the record as typed, without trimming, so a trailing space counts as a
// change although editedUser would remove it. An absent optional value equals empty text: a record
// without a phone and an empty phone field are the same.
bool AdminUserDetailView::hasChanges() const {
    if (_emailController->text() != _user.email || _usernameController->text() != _user.username ||
        _nameController->text() != _user.name)
        return true;
    // Pairs each optional field's controller with its stored value by pointer, so one loop
    // compares them without copying. A new optional field needs an entry here as well as in
    // _resetFromUser and editedUser, or changes to it alone would not be noticed.
    const std::pair<const AppTextController*, const std::optional<QString>*> optional[] = {
        {_fullNameController, &_user.fullName},
        {_phoneController, &_user.phone},
        {_companyController, &_user.company},
        {_addressController, &_user.address},
        {_occupationController, &_user.occupation}};
    for (const auto& [controller, stored] : optional)
        if (controller->text() != stored->value_or(QString())) return true;
    return _isAdmin != _user.isAdmin || _isActive != _user.isActive || _photoEdit->hasChanges();
}

// Switches the mode only. Going back to viewing this way keeps the typed values and the picked
// photo; discarding them is the job of cancelEditing.
void AdminUserDetailView::setEditing(bool editing) {
    _editing = editing;
    _refresh();
}

void AdminUserDetailView::setAdminChoice(bool isAdmin) {
    // The choice is ignored outside edit mode and for the administrator's own account, so the rule
    // holds even if a caller other than the hidden control asks for it.
    if (!roleEditable()) return;
    _isAdmin = isAdmin;
    _refresh();
}

void AdminUserDetailView::setActiveChoice(bool isActive) {
    if (!stateEditable()) return;
    _isActive = isActive;
    _refresh();
}

// Derives visibility, enabled state and labels from the members, so a method that changes state
// needs just this one call afterwards. It may run in the middle of a save, when the photo view
// model reports a change, and so has to cope with _saving and an upload in progress.
void AdminUserDetailView::_refresh() {
    const AppColors colors = AppColors::of(this);
    _editButton->setVisible(!_editing);
    _cancelButton->setVisible(_editing);
    _saveButton->setVisible(_editing);
    const bool uploading = _photoEdit->isUploading();
    _saveButton->setEnabled(!_saving && !uploading);
    _cancelButton->setEnabled(!_saving && !uploading);
    _mode->setSelectedValue(_editing);
    _refreshPhoto();
    // A stored photo counts only until it is marked as removed. After a removal with nothing newly
    // picked, the remove button hides, as there is nothing left to remove.
    const bool storedPhoto = _user.profileImageUrl && !_photoEdit->isRemoved();
    _camera->setVisible(_editing);
    _camera->setEnabled(!uploading && !_saving);
    _photoButtons->setVisible(_editing);
    _select->setEnabled(!uploading && !_saving);
    _remove->setVisible((_photoEdit->picked() || storedPhoto) && !uploading);
    _uploadingRow->setVisible(_editing && uploading);
    _ownNote->setVisible(_editing && isOwnAccount());
    _errorLine->setMessage(_saveError);

    // Role and state share this one condition, because stateEditable() returns roleEditable().
    // Either the two chips show or the two controls do, never a mix.
    const bool editable = roleEditable();
    _roleChip->setVisible(!editable);
    _roleChip->setLabel(_isAdmin ? QStringLiteral("Administrador") : QStringLiteral("Usuario Normal"));
    _roleChip->setAccessibleName(_roleChip->label());
    _roleControl->setVisible(editable);
    _roleControl->setSelectedValue(_isAdmin);
    _stateChip->setVisible(!editable);
    _stateChip->setLabel(_isActive ? QStringLiteral("Activo") : QStringLiteral("Inactivo"));
    _stateChip->setColor(_isActive ? colors.success : colors.danger);
    _stateChip->setAccessibleName(_stateChip->label());
    _stateSwitch->setVisible(editable);
    _stateSwitch->setValue(_isActive);
    // Fields accept input only in edit mode and not during a save, so the text cannot change by
    // typing while the photo is being resolved.
    for (AppTextField* f : _fields)
        f->setEnabled(_editing && f != _emailField && !_saving);
    _emailField->setEnabled(false);
    _scaffold->setSubtitle(_user.email);
}

// Replaces the photo widget when its source changes. The source is a picked file first, then the
// stored address unless removed, then a letter. An account named "ana" without a photo gets the
// key "letter:A"; an empty name gives "letter:U".
void AdminUserDetailView::_refreshPhoto() {
    const QString letter = _user.name.isEmpty() ? QStringLiteral("U") : _user.name.left(1).toUpper();
    QString key;
    const std::optional<PickedFile>& picked = _photoEdit->picked();
    if (picked)
        key = QStringLiteral("picked:") + picked->path.value_or(picked->name);
    else if (_user.profileImageUrl && !_photoEdit->isRemoved())
        key = QStringLiteral("stored:") + *_user.profileImageUrl;
    else
        key = QStringLiteral("letter:") + letter;
    // _refresh runs on each small change, so an unchanged key keeps the present widget instead of
    // building another one and loading the picture again.
    if (_photo && key == _photoKey) return;
    _photoKey = key;
    // Deletion is deferred to the event loop, as this can run from within a signal or a control's
    // callback.
    if (_photo) _photo->deleteLater();
    QColor container = palette().color(QPalette::Highlight);
    container.setAlphaF(0.2);
    if (picked) {
        _photo = new PickedImageView(*picked, 100, PickedImageView::Shape::circle,
                                     QStringLiteral("Foto seleccionada"));
    } else {
        _photo = new PresignedAvatar(_photoEdit->isRemoved() ? std::nullopt : _user.profileImageUrl, 50,
                                     container, letter);
    }
    _photoHolder->addWidget(_photo);
    // A widget newly added to the area stacks above its siblings, so the camera button has to be
    // brought back to the front.
    _camera->raise();
}

bool AdminUserDetailView::isUploading() const {
    return _photoEdit->isUploading();
}

bool AdminUserDetailView::isPhotoRemoved() const {
    return _photoEdit->isRemoved();
}

const std::optional<PickedFile>& AdminUserDetailView::pickedPhoto() const {
    return _photoEdit->picked();
}

// Waits for the pick and reports an error if there is one. It does not redraw the page itself;
// that happens through the view model's changed signal.
QCoro::Task<void> AdminUserDetailView::selectProfileImage() {
    QPointer<AdminUserDetailView> self(this);
    const ProfilePhotoViewModel::PickResult result = co_await _photoEdit->pick();
    // The page may have been closed while the picker was open. From here on `this` may be used
    // only if the pointer is still set.
    if (!self) co_return;
    if (result.error) AppSnackBar::show(this, *result.error, AppColors::of(this).danger, 5000);
}

void AdminUserDetailView::removeProfileImage() {
    _photoEdit->remove();
}

// Drops the edits and returns to view mode. _editing is cleared before the photo edit, so a
// refresh triggered by the photo view model already sees view mode.
void AdminUserDetailView::cancelEditing() {
    _resetFromUser();
    _editing = false;
    _photoEdit->clear();
    _saveError.reset();
    _refresh();
}

// Builds the account from the trimmed input. The photo is a parameter because its final address is
// known only once the upload has been resolved. The user starts out blank, so values the page does
// not edit, such as the id and the timestamps, must be copied from the record or they would be
// sent as defaults.
User AdminUserDetailView::editedUser(const std::optional<QString>& photo) const {
    User u;
    u.id = _user.id;
    u.email = _emailController->text().trimmed();
    u.username = _usernameController->text().trimmed();
    u.name = _nameController->text().trimmed();
    u.isAdmin = _isAdmin;
    u.isActive = _isActive;
    u.fullName = trimmedOrNone(_fullNameController);
    u.phone = trimmedOrNone(_phoneController);
    u.company = trimmedOrNone(_companyController);
    u.address = trimmedOrNone(_addressController);
    u.occupation = trimmedOrNone(_occupationController);
    u.profileImageUrl = photo;
    u.createdAt = _user.createdAt;
    u.lastLoginAt = _user.lastLoginAt;
    u.deletionScheduledAt = _user.deletionScheduledAt;
    return u;
}

// Runs in two waits: the photo is resolved first because the account carries its address, then the
// account is updated. If the photo fails, the update is not sent and the page stays in edit mode
// with its input.
QCoro::Task<void> AdminUserDetailView::save() {
    QPointer<AdminUserDetailView> self(this);
    // A second call during a save or an upload returns at once, so two updates from this page
    // cannot overlap.
    if (_saving || _photoEdit->isUploading()) co_return;
    // With nothing changed, the page just leaves edit mode and sends no request.
    if (!hasChanges()) {
        _editing = false;
        _saveError.reset();
        _refresh();
        co_return;
    }
    // Set before the first wait, since control returns to the event loop there and another click
    // could arrive.
    _saving = true;
    _saveError.reset();
    _refresh();
    std::optional<QString> photo;
    try {
        photo = co_await _photoEdit->resolve(_user.profileImageUrl, _user.id);
    } catch (...) {
        // An exception can also arrive after the page is gone, so the check is needed here before
        // any member is written.
        if (!self) co_return;
        // Must be cleared on this path too, otherwise the guard at the top would reject later
        // attempts and the buttons would stay disabled.
        _saving = false;
        AppSnackBar::show(
            this, QStringLiteral("Error al subir imagen: %1").arg(errorText(std::current_exception())),
            AppColors::of(this).danger);
        _refresh();
        co_return;
    }
    if (!self) co_return;
    // Held in the coroutine's frame, so it outlives the wait below and still tells what was sent
    // when the result is handled.
    const User edited = editedUser(photo);
    // A local guarded pointer, so a state object destroyed during the update reads as null
    // afterwards and counts as a failure.
    QPointer<AdminViewModel> admin(_admin);
    if (admin) co_await admin->updateUser(edited);
    if (!self) co_return;
    _saving = false;
    // The state object reports success only when the backend took the change;
    // otherwise the page keeps edit mode and every value typed.
    if (!admin || !admin->successMessage()) {
        _saveError = admin && admin->errorMessage() ? *admin->errorMessage()
                                                    : QStringLiteral("Error al actualizar usuario");
        _refresh();
        co_return;
    }
    // The saved account becomes the record: "Cancelar" and the comparison refer to it now.
    User saved = edited;
    // Prefers the entry in the administration state's list, which may differ from what was sent;
    // if the id is not there, the sent values are used.
    for (const User& u : admin->users())
        if (u.id == edited.id) saved = u;
    // The record must be replaced before _resetFromUser, which reads it. Together with clearing
    // the photo edit this makes hasChanges() false again and puts the saved values in the inputs.
    _user = saved;
    _resetFromUser();
    _photoEdit->clear();
    _editing = false;
    _refresh();
}
