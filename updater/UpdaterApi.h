#pragma once

#include <QUrl>
#include <functional>

// What the update framework offers the program that ships it. The framework's
// library exports one C function, `orquel_updater_instance`, that gives the
// process-wide updater; the program loads the library at run time (it may be
// missing from the bundle).
class UpdaterApi {
public:
    virtual ~UpdaterApi() = default;
    // Address of the appcast feed.
    virtual void setFeedUrl(const QUrl& url) = 0;
    // Seconds between scheduled background checks; 0 stops the schedule.
    virtual void setUpdateCheckInterval(int seconds) = 0;
    // Starts a check and returns at once. A background check is silent unless
    // it finds an update; a check the user started also says when there is
    // nothing new and when the check failed.
    virtual void checkForUpdates(bool inBackground) = 0;
    // How a download address (always http or https) is handed to the desktop.
    // The program gives its own checked opener; without one nothing is opened.
    virtual void setUrlOpener(std::function<bool(const QUrl&)> opener) = 0;
};

extern "C" {
typedef UpdaterApi* (*OrquelUpdaterInstanceFunction)();
}

inline constexpr const char* kOrquelUpdaterInstanceSymbol = "orquel_updater_instance";
// The framework's folder inside the bundle's Frameworks folder, and its library there.
inline constexpr const char* kOrquelUpdaterFolderName = "OrquelUpdater.framework";
inline constexpr const char* kOrquelUpdaterLibraryName = "libOrquelUpdater.so";
