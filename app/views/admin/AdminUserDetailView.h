#pragma once

#include "models/User.h"
#include "utils/PickedFile.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

class AdminViewModel;
class AppBadge;
class AppButton;
class AppIconButton;
class AppInlineMessage;
class AppPageScaffold;
class AppSegmentedControl;
class AppSwitchTile;
class AppText;
class AppTextController;
class AppTextField;
class AuthViewModel;
class ProfilePhotoViewModel;
class QHBoxLayout;

// One account as an administrator sees it, pushed above the main window: the
// photo, the role, the active state and the profile fields, editable in edit
// mode. Saves go through the root-level administration state.
class AdminUserDetailView : public QWidget {
    Q_OBJECT
public:
    AdminUserDetailView(User user, AuthViewModel* auth, AdminViewModel* admin, QWidget* parent = nullptr);

    // The administration state the page works with.
    AdminViewModel* viewModel() const;

    // The record the page resets to and compares with: the one it was opened
    // with, and after each successful save the saved one.
    const User& record() const { return _user; }
    bool isEditing() const { return _editing; }
    void setEditing(bool editing);
    bool isOwnAccount() const;
    bool hasChanges() const;
    bool isAdminChoice() const { return _isAdmin; }
    bool isActiveChoice() const { return _isActive; }
    void setAdminChoice(bool isAdmin);
    void setActiveChoice(bool isActive);
    bool isUploading() const;
    bool isSaving() const { return _saving; }
    bool isPhotoRemoved() const;
    const std::optional<PickedFile>& pickedPhoto() const;
    std::optional<QString> saveError() const { return _saveError; }

    AppTextController* emailText() const { return _emailController; }
    AppTextController* usernameText() const { return _usernameController; }
    AppTextController* nameText() const { return _nameController; }
    AppTextController* fullNameText() const { return _fullNameController; }
    AppTextController* phoneText() const { return _phoneController; }
    AppTextController* companyText() const { return _companyController; }
    AppTextController* addressText() const { return _addressController; }
    AppTextController* occupationText() const { return _occupationController; }
    QList<AppTextField*> fields() const { return _fields; }
    // Whether the role and the state show as editable controls (not as chips).
    bool roleEditable() const;
    bool stateEditable() const { return roleEditable(); }

    // The user a save sends for the current input and the given photo address.
    User editedUser(const std::optional<QString>& photo) const;

    // What the controls do.
    QCoro::Task<void> selectProfileImage();
    void removeProfileImage();
    void cancelEditing();
    QCoro::Task<void> save();

private:
    void _resetFromUser();
    void _refresh();
    void _refreshPhoto();

    User _user;
    QPointer<AuthViewModel> _auth;
    QPointer<AdminViewModel> _admin;
    bool _editing = false;
    // The photo picked, removed and uploaded.
    ProfilePhotoViewModel* _photoEdit = nullptr;
    bool _saving = false;
    bool _isAdmin = false;
    bool _isActive = true;
    std::optional<QString> _saveError;
    QString _photoKey;

    AppTextController* _emailController = nullptr;
    AppTextController* _usernameController = nullptr;
    AppTextController* _nameController = nullptr;
    AppTextController* _fullNameController = nullptr;
    AppTextController* _phoneController = nullptr;
    AppTextController* _companyController = nullptr;
    AppTextController* _addressController = nullptr;
    AppTextController* _occupationController = nullptr;

    AppPageScaffold* _scaffold = nullptr;
    AppIconButton* _editButton = nullptr;
    AppButton* _cancelButton = nullptr;
    AppIconButton* _saveButton = nullptr;
    QHBoxLayout* _photoHolder = nullptr;
    QPointer<QWidget> _photo;
    AppIconButton* _camera = nullptr;
    QWidget* _photoButtons = nullptr;
    AppButton* _select = nullptr;
    AppButton* _remove = nullptr;
    QWidget* _uploadingRow = nullptr;
    AppSegmentedControl* _mode = nullptr;
    AppText* _ownNote = nullptr;
    AppInlineMessage* _errorLine = nullptr;
    AppBadge* _roleChip = nullptr;
    AppSegmentedControl* _roleControl = nullptr;
    AppBadge* _stateChip = nullptr;
    AppSwitchTile* _stateSwitch = nullptr;
    QList<AppTextField*> _fields;
    AppTextField* _emailField = nullptr;
};
