/*
 * Lets the signed-in user edit their profile and photo and opens the dialogs for password, account
 * deletion and contact. The text lives in controllers filled once from the current user, the photo
 * change in a ProfilePhotoViewModel, and the messages and busy state in members that _refresh()
 * copies to the widgets. Changes in either view model lead to _refresh(), and code that sets those
 * members calls it by hand. Saving first settles the photo address, then sends one change set
 * through the auth view model. Work that waits runs detached and checks that the view still exists
 * before touching it.
 */
#include "ProfileView.h"

#include "ChangePasswordDialog.h"
#include "DeleteAccountDialog.h"
#include "OfflineFilesPanel.h"
#include "controls/AppBusySwitcher.h"
#include "controls/AppButton.h"
#include "controls/AppDialog.h"
#include "controls/AppForm.h"
#include "controls/AppIconButton.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppLoadingIndicator.h"
#include "controls/AppPageScaffold.h"
#include "controls/AppPageStack.h"
#include "controls/AppSegmentedControl.h"
#include "controls/AppSheet.h"
#include "controls/AppSnackBar.h"
#include "controls/AppText.h"
#include "controls/AppTextController.h"
#include "controls/AppTextField.h"
#include "controls/images/PickedImageView.h"
#include "controls/images/PresignedAvatar.h"
#include "services/api/ApiBackend.h"
#include "theme/AppColors.h"
#include "theme/ThemeController.h"
#include "utils/AppError.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "utils/Log.h"
#include "utils/PickedFile.h"
#include "viewmodels/AuthViewModel.h"
#include "viewmodels/ProfilePhotoViewModel.h"
#include "views/auth/ContactView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

AppText* heading(const QString& text) {
    auto* t = new AppText(text, AppTextStyle::headline);
    t->setAccessibleName(text);
    return t;
}

} // namespace

// Both pages, form and "no user", are built whatever the login state, and _refresh() at the end
// picks one. The signals are connected after the widgets are made because _refresh() uses nearly
// all of them without null checks.
ProfileView::ProfileView(AuthViewModel* auth, ThemeController* theme, QWidget* parent)
    : QWidget(parent)
    , _auth(auth)
    , _theme(theme)
    , _photoEdit(new ProfilePhotoViewModel(this)) {
    setAccessibleName(QStringLiteral("Perfil de Usuario"));
    // The fields are filled once; later notifications never refill what the user is editing.
    const std::optional<User> user = _auth ? _auth->currentUser() : std::nullopt;
    // The controllers belong to the view, not to the fields, so save() can read them for as long
    // as the view lives.
    auto text = [this](const QString& v) { return new AppTextController(v, this); };
    _username = text(user ? user->username : QString());
    _name = text(user ? user->name : QString());
    _fullName = text(user ? user->fullName.value_or(QString()) : QString());
    _phone = text(user ? user->phone.value_or(QString()) : QString());
    _company = text(user ? user->company.value_or(QString()) : QString());
    _address = text(user ? user->address.value_or(QString()) : QString());
    _occupation = text(user ? user->occupation.value_or(QString()) : QString());

    _stack = new QStackedLayout(this);
    _noUser = new QWidget;
    auto* noUser = new QVBoxLayout(_noUser);
    auto* none = new AppText(QStringLiteral("No hay usuario autenticado"), AppTextStyle::body);
    none->setAlignment(Qt::AlignCenter);
    noUser->addWidget(none);
    _stack->addWidget(_noUser);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* canvas = new QWidget;
    auto* centre = new QHBoxLayout(canvas);
    centre->addStretch(1);
    _form = new AppForm;
    // The form asks for 6 of 8 parts of the width, held between 320 and 600. On a canvas 1000 wide
    // its share would be about 750, so it stops at 600 and the side stretches take the rest; at
    // 400 its share would be about 300, so it keeps 320.
    _form->setMaximumWidth(600);
    _form->setMinimumWidth(320);
    centre->addWidget(_form, 6);
    centre->addStretch(1);
    scroll->setWidget(canvas);
    auto* column = new QVBoxLayout(_form);
    column->setContentsMargins(0, 20, 0, 24);
    column->setSpacing(12);

    // 1. Photo.
    auto* photoArea = new QWidget;
    // The right margin of 8 and the bottom margin of 4 set below leave 120 by 120 for the photo,
    // the size _refreshPhoto() gives a picked picture.
    photoArea->setFixedSize(128, 124);
    auto* photoLayout = new QHBoxLayout(photoArea);
    photoLayout->setContentsMargins(0, 0, 8, 4);
    _photoHolder = photoLayout;
    // A child of the photo area but not of its layout, so it is placed by hand towards the lower
    // right corner. A change to the size of the area needs a new position here.
    _camera = new AppIconButton(
        AppIcon(AppIconKind::camera), QStringLiteral("Cambiar foto"),
        [this] { startDetached(selectProfileImage(), QStringLiteral("foto de perfil")); },
        palette().color(QPalette::Highlight), 20, photoArea);
    _camera->move(92, 88);
    auto* photoRow = new QHBoxLayout;
    photoRow->addStretch(1);
    photoRow->addWidget(photoArea);
    photoRow->addStretch(1);
    column->addLayout(photoRow);
    auto* photoButtons = new QHBoxLayout;
    photoButtons->addStretch(1);
    _select = new AppButton(
        QStringLiteral("Seleccionar Foto"),
        [this] { startDetached(selectProfileImage(), QStringLiteral("foto de perfil")); },
        AppIcon(AppIconKind::image));
    photoButtons->addWidget(_select);
    _remove = new AppButton(
        QStringLiteral("Eliminar"), [this] { removeProfileImage(); }, AppIcon(AppIconKind::trash),
        AppButtonVariant::destructive);
    photoButtons->addWidget(_remove);
    photoButtons->addStretch(1);
    column->addLayout(photoButtons);
    // Its visibility follows the upload state in _refresh(), which also locks both ways of
    // choosing a photo meanwhile.
    _uploadingRow = new QWidget;
    auto* uploading = new QHBoxLayout(_uploadingRow);
    uploading->setContentsMargins(0, 0, 0, 0);
    uploading->addStretch(1);
    uploading->addWidget(new AppLoadingIndicator(16, QStringLiteral("Subiendo imagen")));
    uploading->addWidget(new AppText(QStringLiteral("Subiendo imagen..."), AppTextStyle::small));
    uploading->addStretch(1);
    column->addWidget(_uploadingRow);

    // 2. Basic information.
    column->addWidget(heading(QStringLiteral("Información Básica")));
    // Shown for reference: the field is disabled, has no controller of this view, and changeSet()
    // does not send the email.
    AppTextFieldOptions email;
    email.initialValue = user ? user->email : QString();
    email.label = QStringLiteral("Email *");
    email.prefixIcon = AppIcon(AppIconKind::mail);
    email.enabled = false;
    column->addWidget(new AppTextField(email));
    AppTextFieldOptions username;
    username.controller = _username;
    username.label = QStringLiteral("Nombre de Usuario *");
    username.placeholder = QStringLiteral("Ej: juanp");
    username.prefixIcon = AppIcon(AppIconKind::person);
    username.autocorrect = false;
    username.validator = [](const std::optional<QString>& v) -> std::optional<QString> {
        if (!v || v->isEmpty()) return QStringLiteral("El nombre de usuario es obligatorio");
        return std::nullopt;
    };
    column->addWidget(new AppTextField(username));
    AppTextFieldOptions name;
    name.controller = _name;
    name.label = QStringLiteral("Nombre para Mostrar *");
    name.placeholder = QStringLiteral("Ej: Juan");
    name.prefixIcon = AppIcon(AppIconKind::idBadge);
    name.validator = [](const std::optional<QString>& v) -> std::optional<QString> {
        if (!v || v->isEmpty()) return QStringLiteral("El nombre es obligatorio");
        return std::nullopt;
    };
    column->addWidget(new AppTextField(name));

    // 3. Additional information.
    column->addWidget(heading(QStringLiteral("Información Adicional (Opcional)")));
    // Adds one field without a validator, so it can't hold up a save. The same number goes in as
    // least and most lines: 3 for the postal address gives a field that stays three lines high.
    auto optional = [column](AppTextController* c, const QString& label, const QString& placeholder,
                             Qt::InputMethodHints hints = Qt::ImhNone, int lines = 1) {
        AppTextFieldOptions o;
        o.controller = c;
        o.label = label;
        o.placeholder = placeholder;
        o.inputHints = hints;
        o.minLines = lines;
        o.maxLines = lines;
        column->addWidget(new AppTextField(o));
    };
    optional(_fullName, QStringLiteral("Nombre y Apellidos Completos"),
             QStringLiteral("Ej: Juan Pérez García"));
    optional(_phone, QStringLiteral("Teléfono"), QStringLiteral("Ej: +34 600 000 000"),
             Qt::ImhDialableCharactersOnly);
    optional(_company, QStringLiteral("Empresa"), QStringLiteral("Ej: Mi Empresa S.L."));
    optional(_occupation, QStringLiteral("Ocupación"), QStringLiteral("Ej: Desarrollador"));
    optional(_address, QStringLiteral("Dirección Postal"), QString(), Qt::ImhNone, 3);

    // 4. Security, 5. help, 6. appearance.
    column->addWidget(heading(QStringLiteral("Seguridad")));
    auto* security = new QHBoxLayout;
    security->addWidget(new AppButton(
        QStringLiteral("Cambiar contraseña"), [this] { openChangePassword(); }, AppIcon(AppIconKind::lock),
        AppButtonVariant::secondary));
    security->addWidget(new AppButton(
        QStringLiteral("Eliminar mi cuenta"), [this] { openDeleteAccount(); }, {},
        AppButtonVariant::destructive));
    security->addStretch(1);
    column->addLayout(security);
    column->addWidget(heading(QStringLiteral("Ayuda")));
    auto* help = new QHBoxLayout;
    help->addWidget(new AppButton(
        QStringLiteral("Contacto"), [this] { openContact(); }, AppIcon(AppIconKind::mail),
        AppButtonVariant::secondary));
    help->addStretch(1);
    column->addLayout(help);
    column->addWidget(heading(QStringLiteral("Archivos sin conexión")));
    column->addWidget(new OfflineFilesPanel);
    column->addWidget(heading(QStringLiteral("Apariencia")));
    // Each segment carries the number of its AppearanceMode, which the callback turns back into
    // the mode. Segments can therefore be reordered or renamed without touching the callback.
    _appearance = new AppSegmentedControl(
        {AppSegment{int(AppearanceMode::system), QStringLiteral("Sistema")},
         AppSegment{int(AppearanceMode::light), QStringLiteral("Claro")},
         AppSegment{int(AppearanceMode::dark), QStringLiteral("Oscuro")}},
        int(theme ? theme->mode() : AppearanceMode::system), [this](const QVariant& v) {
            if (!_theme) return;
            // The control moves at once and doesn't wait for the theme change, which runs
            // detached. The theme's own signal, connected further down, sets the selection again
            // from the mode in force, so a change made elsewhere shows here too.
            _appearance->setSelectedValue(v);
            startDetached(_theme->setThemeMode(AppearanceMode(v.toInt())), QStringLiteral("apariencia"));
        });
    _appearance->setAccessibleName(QStringLiteral("Apariencia"));
    column->addWidget(_appearance);

    // 7. Messages, 8. save.
    AppInlineMessageOptions errorOptions;
    errorOptions.tone = AppMessageTone::error;
    _errorLine = new AppInlineMessage(std::nullopt, errorOptions);
    column->addWidget(_errorLine);
    AppInlineMessageOptions successOptions;
    successOptions.tone = AppMessageTone::success;
    _successLine = new AppInlineMessage(std::nullopt, successOptions);
    column->addWidget(_successLine);
    _saveButton = new AppButton(
        QStringLiteral("Guardar Cambios"),
        [this] { startDetached(save(), QStringLiteral("guardar perfil")); }, {}, AppButtonVariant::primary,
        AppButtonSize::large);
    // Wraps the save button; setBusy() in _refresh() switches it with _saving.
    _busy = new AppBusySwitcher(false, _saveButton, QStringLiteral("Guardando"));
    column->addWidget(_busy);
    column->addStretch(1);

    AppPageScaffoldOptions options;
    options.title = QStringLiteral("Perfil de Usuario");
    options.leading = AppPageLeading::back;
    auto* scaffold = new AppPageScaffold(options, scroll);
    _page = scaffold;
    _stack->addWidget(_page);

    // The view can be built without an auth model; _refresh() then stays on the "no user" page.
    if (_auth) connect(_auth, &ViewModel::changed, this, &ProfileView::_refresh);
    connect(_photoEdit, &ViewModel::changed, this, &ProfileView::_refresh);
    if (theme)
        connect(theme, &ViewModel::changed, this, [this] {
            if (_theme) _appearance->setSelectedValue(int(_theme->mode()));
        });
    // Waits for the next turn of the event loop because the caller can place the view in a page
    // stack only once the constructor has returned; asked now, the stack would not be found.
    // Having the view as context drops the call if the view is destroyed first.
    QTimer::singleShot(0, this, [this, scaffold] {
        // As the main window's destination the form stands alone; as a page it has its toolbar.
        const AppPageStack* stack = AppPageStack::of(this);
        scaffold->toolbar()->setVisible(stack && stack->canPopFrom(this));
    });
    _refresh();
}

// Brings the widgets in line with the current state and changes none of that state, so it can be
// called at any time after construction and as often as needed. The text fields are left alone.
void ProfileView::_refresh() {
    const bool hasUser = _auth && _auth->currentUser();
    _stack->setCurrentWidget(hasUser ? _page : _noUser);
    // Has to come before the lines below, which dereference currentUser() without asking again.
    if (!hasUser) return;
    _refreshPhoto();
    const bool uploading = _photoEdit->isUploading();
    // A removal not saved yet hides the stored photo. With a stored address and isRemoved() true
    // this is false, and unless a picture is picked the remove button disappears, as nothing is
    // left to remove.
    const bool storedPhoto = _auth->currentUser()->profileImageUrl && !_photoEdit->isRemoved();
    _remove->setVisible((_photoEdit->picked() || storedPhoto) && !uploading);
    _camera->setEnabled(!uploading);
    _select->setEnabled(!uploading);
    _uploadingRow->setVisible(uploading);
    _errorLine->setMessage(_error);
    _successLine->setMessage(_success);
    _busy->setBusy(_saving);
}

// Chooses what the circle shows, in this order: picked picture, stored photo not marked as
// removed, initial of the name. The caller must have made sure there is a user.
void ProfileView::_refreshPhoto() {
    const User& u = *_auth->currentUser();
    // "juan" gives "J"; an empty name gives "U".
    const QString letter = u.name.isEmpty() ? QStringLiteral("U") : u.name.left(1).toUpper();
    // The key names the source of the picture, for example "picked:" plus the file's path, or
    // "letter:J". The prefixes keep a path, an address and a letter from being mistaken for one
    // another.
    QString key;
    const std::optional<PickedFile>& picked = _photoEdit->picked();
    if (picked)
        key = QStringLiteral("picked:") + picked->path.value_or(picked->name);
    else if (u.profileImageUrl && !_photoEdit->isRemoved())
        key = QStringLiteral("stored:") + *u.profileImageUrl;
    else
        key = QStringLiteral("letter:") + letter;
    // _refresh() runs on every notification of the auth and photo models, so without this test
    // each one would build the photo widget anew, even when the picture is the same.
    if (_photo && key == _photoKey) return;
    _photoKey = key;
    // Deleted later, not at once, so a widget in the middle of handling an event is not pulled
    // away from under it. It leaves the layout when it is destroyed.
    if (_photo) _photo->deleteLater();
    const QColor surface = AppColors::of(this).surface;
    // These branches must test the same conditions in the same order as those that built the key;
    // otherwise the key would stand for a picture that isn't shown.
    if (picked)
        _photo = new PickedImageView(*picked, 120, PickedImageView::Shape::circle,
                                     QStringLiteral("Foto seleccionada"));
    else if (u.profileImageUrl && !_photoEdit->isRemoved())
        _photo = new PresignedAvatar(u.profileImageUrl, 60, surface, letter);
    else
        _photo = new PresignedAvatar(std::nullopt, 60, surface, letter);
    _photoHolder->addWidget(_photo);
}

bool ProfileView::isUploading() const {
    return _photoEdit->isUploading();
}

bool ProfileView::isPhotoRemoved() const {
    return _photoEdit->isRemoved();
}

// The reference is to the photo model's own member, so what it refers to changes with the next
// pick, removal or clear.
const std::optional<PickedFile>& ProfileView::pickedPhoto() const {
    return _photoEdit->picked();
}

QCoro::Task<void> ProfileView::selectProfileImage() {
    QPointer<ProfileView> self(this);
    // A cancelled or refused pick comes back with neither an error nor a picture, and then neither
    // branch runs and any message on show stays.
    const ProfilePhotoViewModel::PickResult result = co_await _photoEdit->pick();
    if (!self) co_return;
    if (result.error) {
        _error = result.error;
        AppSnackBar::show(this, *_error, AppColors::of(this).danger, 5000);
        _refresh();
    } else if (result.picked) {
        _error.reset();
        // pick() has already notified, but at that moment the old error was still set; this second
        // call takes its line away.
        _refresh();
    }
}

void ProfileView::removeProfileImage() {
    // No _refresh() here: remove() notifies, and the connection made in the constructor does the
    // rest.
    _photoEdit->remove();
}

// Builds the object for updateProfile() from the text as it stands, trimmed: " Juan " goes as
// "Juan". The first three keys are always present, the four in the list only when some text is
// left. The photo must be the result of resolve(), not the stored address, or a removal or a new
// picture would be lost.
json::Object ProfileView::changeSet(const std::optional<QString>& photo) const {
    json::Object updates;
    updates.append(QStringLiteral("Username"), _username->text().trimmed());
    updates.append(QStringLiteral("Name"), _name->text().trimmed());
    updates.append(QStringLiteral("FullName"), _fullName->text().trimmed());
    const std::pair<const char*, AppTextController*> optional[] = {
        {"Phone", _phone}, {"Company", _company}, {"Address", _address}, {"Occupation", _occupation}};
    for (const auto& [key, controller] : optional)
        if (const QString t = controller->text().trimmed(); !t.isEmpty())
            updates.append(QString::fromUtf8(key), t);
    // With no photo the key is still written, with a null value, so a removal is stated in the
    // change set and not just left out.
    updates.append(QStringLiteral("ProfileImageUrl"), photo ? json::Value(*photo) : json::Value());
    return updates;
}

// Runs in two waits, photo and then profile, because the profile carries the address that the
// upload returns. Each way out after _saving is set either lowers it and refreshes, or finds the
// view gone and touches nothing.
QCoro::Task<void> ProfileView::save() {
    QPointer<ProfileView> self(this);
    // A second press while a save runs is dropped here, before validation.
    if (_saving || !_form->validate()) co_return;
    _saving = true;
    // Messages of the previous save go before the first wait, so they don't stand next to the busy
    // sign.
    _error.reset();
    _success.reset();
    _refresh();
    if (!_auth || !_auth->currentUser()) {
        _error = QString::fromUtf8("No hay usuario autenticado");
        _saving = false;
        _refresh();
        co_return;
    }
    // A copy, so that the id and photo address handed to resolve() don't depend on what happens to
    // the current user during the upload.
    const User user = *_auth->currentUser();
    std::optional<QString> photo;
    try {
        photo = co_await _photoEdit->resolve(user.profileImageUrl, user.id);
    } catch (...) {
        if (!self) co_return;
        // A failed upload ends the save before any profile data is sent; the picked picture stays,
        // so pressing save again retries it.
        _error = QString::fromUtf8("Error al subir imagen: %1").arg(errorText(std::current_exception()));
        _saving = false;
        _refresh();
        co_return;
    }
    if (!self) co_return;
    const json::Object updates = changeSet(photo);
    std::exception_ptr failure;
    try {
        if (_auth) co_await _auth->updateProfile(updates);
    } catch (...) {
        // Kept for later so that success and failure share the check for a view that is gone and
        // the lowering of _saving.
        failure = std::current_exception();
    }
    if (!self) co_return;
    _saving = false;
    if (failure) {
        // Gives the message for the failure, with the text here handed over as the wording to fall
        // back on.
        _error =
            describeApiError(failure, QString::fromUtf8("No se pudo guardar el perfil. Inténtalo de nuevo."));
        _success.reset();
        _refresh();
        co_return;
    }
    _success = QString::fromUtf8("Perfil actualizado correctamente");
    _error.reset();
    // Only after the update went through. On a failure the pick and the address of its upload
    // remain in the model, so the next save sends the profile without uploading the picture again.
    _photoEdit->clear();
    _refresh();
    // The success text is taken away after a delay. With the view as context, the timer does
    // nothing once the view is destroyed.
    QTimer::singleShot(_successClearMs, this, [this] {
        _success.reset();
        _refresh();
    });
}

void ProfileView::openChangePassword() {
    // The pointers come in as parameters, not captures. Parameters are copied into the coroutine
    // and last as long as it does, while captures live in the lambda object, which is gone when
    // openChangePassword() returns with the dialog still open.
    auto run = [](QPointer<ProfileView> view, QPointer<AuthViewModel> auth) -> QCoro::Task<void> {
        if (!view) co_return;
        std::function<QWidget*()> builder = [auth]() -> QWidget* { return new ChangePasswordDialog(auth); };
        const QVariant done = co_await showAppDialog(view, builder, false);
        // A result without a value converts to false, so the message appears only when the dialog
        // reports true.
        if (view && done.toBool())
            AppSnackBar::show(view, QString::fromUtf8("✅ Contraseña cambiada correctamente"),
                              AppColors::of(view).success);
    };
    startDetached(run(QPointer<ProfileView>(this), _auth), QStringLiteral("cambio de contraseña"));
}

void ProfileView::openDeleteAccount() {
    auto run = [](QPointer<ProfileView> view, QPointer<AuthViewModel> auth) -> QCoro::Task<void> {
        if (!view) co_return;
        // Taken before the wait, while the view surely exists. Deleting the account can take the
        // profile view away with it, so the message is shown on the window, which is checked on
        // its own.
        QPointer<QWidget> window(view->window());
        std::function<QWidget*()> builder = [auth]() -> QWidget* { return new DeleteAccountDialog(auth); };
        const QVariant done = co_await showAppDialog(view, builder, false);
        if (done.toBool() && window)
            AppSnackBar::show(window, QString::fromUtf8("Tu cuenta y todos tus datos se han eliminado"),
                              AppColors::of(window).success);
    };
    startDetached(run(QPointer<ProfileView>(this), _auth), QStringLiteral("eliminación de cuenta"));
}

void ProfileView::openContact() {
    // With no page stack around the view there is nowhere to push the page, and the call does
    // nothing.
    if (auto* stack = AppPageStack::of(this)) stack->push(new ContactView(_auth));
}
