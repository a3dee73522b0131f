#pragma once

#include <QWidget>

class BinaryMessenger;
class Engine;

// The view controller the main window shows: it starts the engine, which loads
// App and runs its entry; App installs its root into this view.
class EngineView : public QWidget {
    Q_OBJECT
public:
    // `frameworksDir` empty: the running bundle's Frameworks folder.
    explicit EngineView(const QString& frameworksDir = QString(), QWidget* parent = nullptr);

    Engine* engine() const { return _engine; }
    BinaryMessenger* messenger() const;
    // False (and logged) when App could not be loaded.
    bool started() const { return _started; }

private:
    Engine* _engine;
    bool _started = false;
};
