#pragma once

#include "ViewModel.h"
#include "utils/PickedFile.h"

#include <QCoroTask>
#include <QString>
#include <optional>

// The photo of a profile being edited, shared by the user's own profile and
// the administration's user detail: a picture picked (shown before it is
// sent), the stored one removed, and the upload when the profile is saved.
class ProfilePhotoViewModel : public ViewModel {
    Q_OBJECT
public:
    using ViewModel::ViewModel;

    const std::optional<PickedFile>& picked() const { return _picked; }
    bool isRemoved() const { return _removed; }
    bool isUploading() const { return _uploading; }
    // A picture picked or the stored one removed.
    bool hasChanges() const { return _picked.has_value() || _removed; }

    struct PickResult {
        bool picked = false;
        // The text of a failure of the picker ("Error al seleccionar imagen: …").
        std::optional<QString> error;
    };
    // Asks for a picture with the picker; nothing changes when the user cancels
    // or while an upload runs.
    QCoro::Task<PickResult> pick();
    // The stored photo goes when the profile is saved.
    void remove();
    // Back to the stored photo (after a save, or when editing is cancelled).
    void clear();

    // The photo address to store: `current` unless removed, or the picked
    // picture, uploaded to the profile folder of `owner` (once: a save that
    // fails later does not send it again). Throws the upload's failure.
    QCoro::Task<std::optional<QString>> resolve(std::optional<QString> current, QString owner);

private:
    std::optional<PickedFile> _picked;
    std::optional<QString> _uploaded;
    bool _removed = false;
    bool _uploading = false;
};
