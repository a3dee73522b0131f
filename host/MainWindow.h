#pragma once

#include <QMainWindow>
#include <memory>

class BinaryMessenger;
class EngineView;
class MethodChannel;
class QAction;
class QMenuBar;

namespace Ui {
class MainWindow;
}

// The program's window, built from MainWindow.ui. It shows the engine's view,
// registers the platform plug-ins and, when the update framework is in the
// bundle, adds "Buscar actualizaciones…" to the application menu.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `frameworksDir` empty: the running bundle's Frameworks folder.
    explicit MainWindow(const QString& frameworksDir = QString(), QWidget* parent = nullptr);
    ~MainWindow() override;

    EngineView* engineView() const { return _engineView; }
    // The updates channel; null until the menu item is prepared.
    MethodChannel* updatesChannel() const { return _updatesChannel.get(); }
    // The menu item once added (after the event loop has started), else null.
    QAction* checkForUpdatesAction() const { return _checkForUpdatesAction; }

    // Whether the update framework's folder is in `frameworksDir`.
    static bool hasUpdateFramework(const QString& frameworksDir);
    // Puts `action` into the submenu of the first item of `menuBar`, at index 1
    // (under its first entry). False, and nothing added, when there is no first
    // item or it has no submenu.
    static bool insertIntoApplicationMenu(QMenuBar* menuBar, QAction* action);

    // Shows the window in front of the others, restored if it was minimised
    // (another launch asked for it).
    void bringToFront();

    static constexpr const char* kUpdatesChannelName = "orquelcatalogo/updates";
    static constexpr const char* kCheckForUpdatesMethod = "checkForUpdates";

protected:
    // Remembers size, position and maximised state for the next start.
    void closeEvent(QCloseEvent* event) override;

private:
    void _addCheckForUpdatesMenuItem(BinaryMessenger* messenger);
    void _checkForUpdates();

    std::unique_ptr<Ui::MainWindow> _ui;
    QString _frameworksDir;
    EngineView* _engineView = nullptr;
    std::unique_ptr<MethodChannel> _updatesChannel;
    QAction* _checkForUpdatesAction = nullptr;
};
