/*
 * Builds the main window around the engine's view and ties the menu actions to it. The
 * constructor's order matters: the form first, then the view, whose engine the plug-ins and the
 * update channel depend on. The update item is added later from the event loop, and choosing it
 * sends a message over the channel made beforehand.
 */
#include "MainWindow.h"

#include "Engine.h"
#include "EngineView.h"
#include "MethodChannel.h"
#include "PluginRegistry.h"
#include "RegisterGeneratedPlugins.h"
#include "UpdaterApi.h"
#include "WindowPlacement.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTimer>

MainWindow::MainWindow(const QString& frameworksDir, QWidget* parent)
    : QMainWindow(parent)
    , _ui(std::make_unique<Ui::MainWindow>())
    , _frameworksDir(frameworksDir.isEmpty() ? Engine::bundleFrameworksDir() : frameworksDir) {
    // Creates the actions and the placeholder widget, so it has to come before the connections and
    // the swap below.
    _ui->setupUi(this);
    connect(_ui->actionQuit, &QAction::triggered, this, &QWidget::close);
    connect(_ui->actionMinimize, &QAction::triggered, this, &QWidget::showMinimized);
    connect(_ui->actionAbout, &QAction::triggered, this, [this] {
        auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Acerca de Orquel Catálogo"),
                                    QStringLiteral("<b>Orquel Catálogo</b>"), QMessageBox::Ok, this);
        box->setInformativeText(QStringLiteral("Versión %1").arg(QCoreApplication::applicationVersion()));
        box->setObjectName(QStringLiteral("aboutBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once, unlike exec(), so the box lives on the heap and deletes itself
        // when closed.
        box->open();
    });

    // 1-2. The engine's view becomes the content, keeping the window's frame.
    _engineView = new EngineView(_frameworksDir, this);
    const QRect frame = geometry();
    // Taken before the swap, since centralWidget() returns the new view afterwards.
    QWidget* placeholder = centralWidget();
    setCentralWidget(_engineView);
    delete placeholder;
    setGeometry(frame);

    // 3. Plug-ins (before App's entry runs: the engine starts it on the next turn of the loop).
    RegisterGeneratedPlugins(PluginRegistry::instance(), this, _frameworksDir);

    // 4. The update menu item, when the framework is in the bundle.
    if (hasUpdateFramework(_frameworksDir)) _addCheckForUpdatesMenuItem(_engineView->messenger());
}

MainWindow::~MainWindow() = default;

bool MainWindow::hasUpdateFramework(const QString& frameworksDir) {
    if (frameworksDir.isEmpty() || !QFileInfo(frameworksDir).isDir()) return false;
    return QFileInfo::exists(frameworksDir + u'/' + QString::fromLatin1(kOrquelUpdaterFolderName));
}

// Takes the first menu of the bar as the application menu and makes the action its second entry:
// [About, Quit] becomes [About, action, Quit]. On false the action was not placed and is still the
// caller's to delete.
bool MainWindow::insertIntoApplicationMenu(QMenuBar* menuBar, QAction* action) {
    if (!menuBar || !action) return false;
    const QList<QAction*> items = menuBar->actions();
    if (items.isEmpty()) return false;
    QMenu* submenu = items.first()->menu();
    if (!submenu) return false;
    const QList<QAction*> entries = submenu->actions();
    if (entries.size() > 1)
        submenu->insertAction(entries.at(1), action);
    else
        submenu->addAction(action);
    return true;
}

void MainWindow::bringToFront() {
    // Clears only the minimized bit, so a maximized window comes back maximized; show() alone
    // would leave it minimized.
    if (isMinimized()) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QSettings settings;
    // Quitting from the menu saves the placement too, because actionQuit is connected to close().
    saveWindowPlacement(this, settings);
    QMainWindow::closeEvent(event);
}

void MainWindow::_addCheckForUpdatesMenuItem(BinaryMessenger* messenger) {
    _updatesChannel = std::make_unique<MethodChannel>(messenger, QString::fromLatin1(kUpdatesChannelName));
    // Once the application has finished launching (its event loop runs); the
    // window may be gone by then.
    QPointer<MainWindow> self(this);
    QTimer::singleShot(0, qApp, [self] {
        if (!self) return;
        auto* action = new QAction(QStringLiteral("Buscar actualizaciones…"), self);
        action->setObjectName(QStringLiteral("actionCheckForUpdates"));
        // On macOS this role puts the item in the application menu; otherwise Qt would guess its
        // place from the text.
        action->setMenuRole(QAction::ApplicationSpecificRole);
        connect(action, &QAction::triggered, self, &MainWindow::_checkForUpdates);
        // If no menu takes the action it is deleted at once, or it would stay as an unseen child
        // of the window.
        if (insertIntoApplicationMenu(self->menuBar(), action))
            self->_checkForUpdatesAction = action;
        else
            delete action;
    });
}

void MainWindow::_checkForUpdates() {
    if (_updatesChannel)
        _updatesChannel->invokeMethodIgnoringResult(QString::fromLatin1(kCheckForUpdatesMethod));
}
