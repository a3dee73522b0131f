#pragma once

#include <QStringList>

// Hands files to the platform's share facility; where there is none, shows them
// in the file manager.
class ShareSheet {
public:
    virtual ~ShareSheet() = default;
    // False when nothing could be shown.
    virtual bool shareFiles(const QStringList& paths) = 0;
};
