/*
 * Passes a picked file on to S3Service for upload, filling in the signed-in user when no owner is
 * named.
 */
#include "CatalogFileUpload.h"

#include "services/S3Service.h"
#include "services/api/ApiBackend.h"

namespace CatalogFileUpload {

QCoro::Task<QString> send(QString catalogId, PickedFile file, FileType type, QString owner,
                          Progress onProgress) {
    if (owner.isEmpty()) owner = ApiBackend::instance().currentUserId().value_or(QString());
    // A file picked without a path goes on with an empty one.
    const QString path = file.path.value_or(QString());
    co_return co_await S3Service::instance().uploadFile(catalogId, file.name, path, type, owner,
                                                        std::move(onProgress));
}

} // namespace CatalogFileUpload
