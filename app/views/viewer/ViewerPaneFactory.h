#pragma once

#include "ViewerPane.h"

#include "models/FileType.h"

#include <memory>

// Picks the pane that shows a file from its kind, address and name (and the
// viewer plug-ins present): null when no pane shows it, and the page shows
// its message with the ways to open the file outside.
class ViewerPaneFactory {
public:
    struct Options {
        // How long the embedded web player may take to load.
        int webLoadLimitMs = 20000;
    };

    static std::unique_ptr<ViewerPane> create(ViewerHost& host, FileType kind, ViewerFile file,
                                              const Options& options);
};
