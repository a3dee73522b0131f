#pragma once

#include "Json.h"
#include "utils/PickedFile.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

class AppBusySwitcher;
class AppButton;
class AppForm;
class AppIconButton;
class AppInlineMessage;
class AppSegmentedControl;
class AppTextController;
class AuthViewModel;
class ProfilePhotoViewModel;
class QHBoxLayout;
class QStackedLayout;
class ThemeController;

// The signed-in user's own profile: photo, basic and additional information,
// password change and account deletion, contact, and the appearance.
class ProfileView : public QWidget {
    Q_OBJECT
public:
    // `theme` is the appearance controller the "Apariencia" choice works
    // with (none: the choice shows the system's and changes nothing).
    explicit ProfileView(AuthViewModel* auth, ThemeController* theme = nullptr, QWidget* parent = nullptr);

    AppTextController* usernameText() const { return _username; }
    AppTextController* nameText() const { return _name; }
    AppTextController* fullNameText() const { return _fullName; }
    AppTextController* phoneText() const { return _phone; }
    AppTextController* companyText() const { return _company; }
    AppTextController* addressText() const { return _address; }
    AppTextController* occupationText() const { return _occupation; }
    std::optional<QString> errorMessage() const { return _error; }
    std::optional<QString> successMessage() const { return _success; }
    bool isSaving() const { return _saving; }
    bool isUploading() const;
    bool isPhotoRemoved() const;
    const std::optional<PickedFile>& pickedPhoto() const;
    AppSegmentedControl* appearanceSelector() const { return _appearance; }
    void setSuccessClearDelayForTests(int ms) { _successClearMs = ms; }

    // The change set a save sends for the current input and photo address.
    json::Object changeSet(const std::optional<QString>& photo) const;

    // What the controls do.
    QCoro::Task<void> selectProfileImage();
    void removeProfileImage();
    QCoro::Task<void> save();
    void openChangePassword();
    void openDeleteAccount();
    void openContact();

private:
    void _refresh();
    void _refreshPhoto();

    QPointer<AuthViewModel> _auth;
    QPointer<ThemeController> _theme;
    AppTextController* _username = nullptr;
    AppTextController* _name = nullptr;
    AppTextController* _fullName = nullptr;
    AppTextController* _phone = nullptr;
    AppTextController* _company = nullptr;
    AppTextController* _address = nullptr;
    AppTextController* _occupation = nullptr;
    // The photo picked, removed and uploaded.
    ProfilePhotoViewModel* _photoEdit = nullptr;
    bool _saving = false;
    std::optional<QString> _error;
    std::optional<QString> _success;
    int _successClearMs = 3000;
    QString _photoKey;

    QStackedLayout* _stack = nullptr;
    QWidget* _noUser = nullptr;
    QWidget* _page = nullptr;
    AppForm* _form = nullptr;
    QHBoxLayout* _photoHolder = nullptr;
    QPointer<QWidget> _photo;
    AppIconButton* _camera = nullptr;
    AppButton* _select = nullptr;
    AppButton* _remove = nullptr;
    QWidget* _uploadingRow = nullptr;
    AppInlineMessage* _errorLine = nullptr;
    AppInlineMessage* _successLine = nullptr;
    AppButton* _saveButton = nullptr;
    AppBusySwitcher* _busy = nullptr;
    AppSegmentedControl* _appearance = nullptr;
};
