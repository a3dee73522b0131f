#include "FileDialogPlugins.h"

#include <QApplication>
#include <QFileDialog>
#include <QStandardPaths>

namespace {
QWidget* dialogParent() {
    return QApplication::activeWindow();
}
QString filterText(const QStringList& filters) {
    return filters.join(QStringLiteral(";;"));
}
QString startFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}
} // namespace

QCoro::Task<QStringList> FilePickerPlugin::pickFiles(FilePickRequest request) {
    const QString filter = filterText(request.nameFilters);
    if (request.allowMultiple)
        co_return QFileDialog::getOpenFileNames(dialogParent(), request.title, startFolder(), filter);
    const QString one = QFileDialog::getOpenFileName(dialogParent(), request.title, startFolder(), filter);
    co_return one.isEmpty() ? QStringList() : QStringList{one};
}

QCoro::Task<QString> FileSelectorPlugin::openFile(QString title, QStringList nameFilters) {
    co_return QFileDialog::getOpenFileName(dialogParent(), title, startFolder(), filterText(nameFilters));
}

QCoro::Task<QString> FileSelectorPlugin::saveFile(QString title, QString suggestedName,
                                                  QStringList nameFilters) {
    const QString start = startFolder() + u'/' + suggestedName;
    co_return QFileDialog::getSaveFileName(dialogParent(), title, start, filterText(nameFilters));
}

QCoro::Task<QString> FileSelectorPlugin::chooseDirectory(QString title) {
    co_return QFileDialog::getExistingDirectory(dialogParent(), title, startFolder());
}
