/*
 * Shows Qt's file dialogs for opening, saving and choosing a folder, and remembers per title where
 * the user last chose something. Each method looks up the start folder, runs a blocking dialog and
 * stores the folder of the result. Although they return tasks, nothing is awaited: the dialog runs
 * its own event loop, and the result is ready when the call returns. A cancelled dialog gives an
 * empty result and leaves the remembered folder as it was.
 */
#include "FileDialogPlugins.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {
// Null when no window of the program is active; the dialog then has no parent.
QWidget* dialogParent() {
    return QApplication::activeWindow();
}
QString filterText(const QStringList& filters) {
    return filters.join(QStringLiteral(";;"));
}

// Each picker opens in the folder last used for the same purpose (pickers
// are told apart by their title), else in the documents folder.
QString settingsKey(const QString& purpose) {
    // A title may hold a slash, which QSettings would read as a group separator, and the URL
    // alphabet of Base64 has none. "Abrir" is stored under filePickers/QWJyaXI=. Changing or
    // translating a title starts a new memory.
    return QStringLiteral("filePickers/") +
           QString::fromLatin1(purpose.toUtf8().toBase64(QByteArray::Base64UrlEncoding));
}
QString startFolder(const QString& purpose) {
    const QString remembered = QSettings().value(settingsKey(purpose)).toString();
    // The folder may have been deleted or unmounted since it was stored.
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir()) return remembered;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}
void rememberFolder(const QString& purpose, const QString& chosen, bool isFolder) {
    // Empty means cancelled.
    if (chosen.isEmpty()) return;
    const QString folder = isFolder ? chosen : QFileInfo(chosen).absolutePath();
    QSettings().setValue(settingsKey(purpose), folder);
}

// Qt's own dialog, drawn by the application: the same on every X11 or Wayland
// session, with or without a compositor. Opened from its parent's window with
// nothing of that window's look that could make it draw transparent.
QFileDialog::Options dialogOptions() {
    return QFileDialog::DontUseNativeDialog;
}
} // namespace

QCoro::Task<QStringList> FilePickerPlugin::pickFiles(FilePickRequest request) {
    const QString filter = filterText(request.nameFilters);
    const QString start = startFolder(request.title);
    QStringList chosen;
    if (request.allowMultiple) {
        chosen = QFileDialog::getOpenFileNames(dialogParent(), request.title, start, filter, nullptr,
                                               dialogOptions());
    } else {
        const QString one = QFileDialog::getOpenFileName(dialogParent(), request.title, start, filter,
                                                         nullptr, dialogOptions());
        // Without this test a cancelled dialog would return a list holding one empty path instead
        // of an empty list.
        if (!one.isEmpty()) chosen << one;
    }
    if (!chosen.isEmpty()) rememberFolder(request.title, chosen.first(), false);
    co_return chosen;
}

QCoro::Task<QString> FileSelectorPlugin::openFile(QString title, QStringList nameFilters) {
    const QString chosen = QFileDialog::getOpenFileName(dialogParent(), title, startFolder(title),
                                                        filterText(nameFilters), nullptr, dialogOptions());
    rememberFolder(title, chosen, false);
    co_return chosen;
}

QCoro::Task<QString> FileSelectorPlugin::saveFile(QString title, QString suggestedName,
                                                  QStringList nameFilters) {
    // Folder and name are joined so that the dialog opens there with the name filled in: /datos
    // and lista.pdf give /datos/lista.pdf.
    const QString start = QDir(startFolder(title)).filePath(suggestedName);
    const QString chosen = QFileDialog::getSaveFileName(dialogParent(), title, start, filterText(nameFilters),
                                                        nullptr, dialogOptions());
    rememberFolder(title, chosen, false);
    co_return chosen;
}

QCoro::Task<QString> FileSelectorPlugin::chooseDirectory(QString title) {
    const QString chosen = QFileDialog::getExistingDirectory(dialogParent(), title, startFolder(title),
                                                             dialogOptions() | QFileDialog::ShowDirsOnly);
    // True stores the chosen folder itself; with false, /datos/fotos would be remembered as
    // /datos.
    rememberFolder(title, chosen, true);
    co_return chosen;
}
