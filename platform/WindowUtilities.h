#pragma once

#include <QString>
#include <stdexcept>

class WindowUtilitiesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The host window's look: material, content view, title bar and toolbar. Each
// operation returns true when it was applied and false when the platform has
// no such thing (then nothing changes); it throws WindowUtilitiesError when it fails.
class WindowUtilities {
public:
    virtual ~WindowUtilities() = default;
    // Finds the window to work on; throws when there is none.
    virtual void initialize() = 0;
    // Visual-effect material by its raw value (7: the sidebar material).
    virtual bool setMaterial(int rawMaterial) = 0;
    virtual bool enableFullSizeContentView() = 0;
    virtual bool makeTitlebarTransparent() = 0;
    virtual bool hideTitle() = 0;
    virtual bool addToolbar(const QString& name) = 0;
    // "unified", "expanded", ...
    virtual bool setToolbarStyle(const QString& style) = 0;
};
