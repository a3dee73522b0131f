/*
 * Picks the pane for a file by its kind and, where the kind covers several formats, by its address
 * and name. The pane is returned without being started. Null means that no pane fits, and the
 * caller has to show something else.
 */
#include "ViewerPaneFactory.h"

#include "ImagePane.h"
#include "MediaPane.h"
#include "PdfPane.h"
#include "PdfViewer.h"
#include "PluginRegistry.h"
#include "TextPane.h"
#include "WebVideoPane.h"
#include "models/FileViewerRules.h"
#include "utils/Log.h"

std::unique_ptr<ViewerPane> ViewerPaneFactory::create(ViewerHost& host, FileType kind, ViewerFile file,
                                                      const Options& options) {
    const QString address = file.address;
    const QString name = file.name;
    switch (kind) {
    case FileType::image:
        return std::make_unique<ImagePane>(host, std::move(file));
    case FileType::document:
        if (!FileViewerRules::isPdf(address, name)) return std::make_unique<TextPane>(host, std::move(file));
        // Without a registered PdfViewer a PDF gets no pane; it does not fall back to TextPane.
        if (!PluginRegistry::instance().get<PdfViewer>()) return nullptr;
        return std::make_unique<PdfPane>(host, std::move(file));
    case FileType::text:
        return std::make_unique<TextPane>(host, std::move(file));
    case FileType::multimedia: {
        // Tested before the extensions, so a streaming address goes to WebVideoPane whatever it
        // ends in.
        if (FileViewerRules::_isStreamingVideo(address))
            return std::make_unique<WebVideoPane>(host, std::move(file), options.webLoadLimitMs);
        const QString extension = FileViewerRules::_extensionOf(address, name);
        if (FileViewerRules::isAudioExtension(extension))
            return std::make_unique<MediaPane>(host, std::move(file), false);
        // An address containing /multimedia/, in upper or lower case, opens like a video even with
        // an unknown extension; audio extensions were already taken above.
        if (FileViewerRules::isVideoExtension(extension) ||
            address.toLower().contains(QLatin1String("/multimedia/")))
            return std::make_unique<MediaPane>(host, std::move(file), true);
        Log::line(QStringLiteral("⚠️ Multimedia no reconocido, usando fallback"));
        return nullptr;
    }
    case FileType::other:
        return nullptr;
    }
    return nullptr;
}
