/*
 * Keeps a change to a photo apart from the stored one until the profile is saved. A picked picture
 * and a removal exclude each other: pick() and remove() each undo the other, and clear() drops
 * both. On saving, resolve() turns that state into the address to store, sending a picked picture
 * first if it has not been sent yet.
 */
#include "ProfilePhotoViewModel.h"

#include "models/FileType.h"
#include "services/S3Service.h"
#include "utils/Attempt.h"
#include "utils/Log.h"

#include <QPointer>

QCoro::Task<ProfilePhotoViewModel::PickResult> ProfilePhotoViewModel::pick() {
    QPointer<ProfilePhotoViewModel> self(this);
    PickResult result;
    if (_uploading) co_return result;
    const Outcome<std::optional<PickedFile>> picked =
        co_await pickOneFile(QString::fromUtf8("Seleccionar Foto"));
    if (!self) co_return result;
    if (!picked.ok()) {
        Log::line(QString::fromUtf8("❌ Error al seleccionar imagen: %1").arg(picked.errorText()));
        result.error = QString::fromUtf8("Error al seleccionar imagen: %1").arg(picked.errorText());
        co_return result;
    }
    if (!picked.value()) {
        Log::line(QString::fromUtf8("⚠️ No se seleccionó ninguna imagen"));
        co_return result;
    }
    _picked = *picked.value();
    // The address of an earlier upload belongs to the earlier picture; if it stayed, resolve()
    // would return it and not send the new one.
    _uploaded.reset();
    _removed = false;
    Log::line(QString::fromUtf8("✅ Imagen seleccionada: %1").arg(_picked->name));
    result.picked = true;
    notifyListeners();
    co_return result;
}

void ProfilePhotoViewModel::remove() {
    _picked.reset();
    _uploaded.reset();
    _removed = true;
    notifyListeners();
}

void ProfilePhotoViewModel::clear() {
    _picked.reset();
    _uploaded.reset();
    _removed = false;
    notifyListeners();
}

QCoro::Task<std::optional<QString>> ProfilePhotoViewModel::resolve(std::optional<QString> current,
                                                                   QString owner) {
    if (!_picked) co_return _removed ? std::nullopt : current;
    if (_uploaded) co_return _uploaded;
    QPointer<ProfilePhotoViewModel> self(this);
    _uploading = true;
    notifyListeners();
    // A copy, because remove() or clear() can reset _picked while the upload is awaited.
    const PickedFile file = *_picked;
    std::exception_ptr failure;
    QString address;
    try {
        address = co_await S3Service::instance().uploadFile(
            QStringLiteral("profile"), file.name, file.path.value_or(QString()), FileType::image, owner);
    } catch (...) {
        // Held until the flag is down and listeners have been told; rethrown at once, it would
        // leave isUploading() true and pick() refusing.
        failure = std::current_exception();
    }
    // Gone with the screen that owns it: that screen is gone too.
    if (!self) co_return std::nullopt;
    _uploading = false;
    if (failure) {
        notifyListeners();
        std::rethrow_exception(failure);
    }
    Log::line(QString::fromUtf8("✅ Imagen de perfil subida: %1").arg(address));
    _uploaded = address;
    notifyListeners();
    co_return address;
}
