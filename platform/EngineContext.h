#pragma once

// What the engine hands to App's entry. Plain data: App keeps nothing of the
// host but the messenger (to answer its channels) and the view it draws into.
class BinaryMessenger;
class QWidget;

extern "C" {

struct OrquelEngineContext {
    int abiVersion;             // kOrquelEngineAbiVersion of the engine that loaded App
    BinaryMessenger* messenger; // the engine's messenger, for App's method channels
    QWidget* hostView;          // the view App installs its root into (may be null in tests)
};

// The one symbol App exports; the engine resolves it by this name.
typedef void (*OrquelAppMainFunction)(OrquelEngineContext* context);
}

inline constexpr int kOrquelEngineAbiVersion = 1;
inline constexpr const char* kOrquelAppEntrySymbol = "orquel_app_main";
