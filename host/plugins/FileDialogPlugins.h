#pragma once

#include "FilePicker.h"
#include "FileSelector.h"

// The file picker and the open and save panels on QFileDialog (the desktop's
// own dialogs where the platform has them).
class FilePickerPlugin : public FilePicker {
public:
    QCoro::Task<QStringList> pickFiles(FilePickRequest request) override;
};

class FileSelectorPlugin : public FileSelector {
public:
    QCoro::Task<QString> openFile(QString title, QStringList nameFilters) override;
    QCoro::Task<QString> saveFile(QString title, QString suggestedName, QStringList nameFilters) override;
    QCoro::Task<QString> chooseDirectory(QString title) override;
};
