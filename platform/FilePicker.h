#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

// Picks existing files to attach.
struct FilePickRequest {
    QString title;
    QStringList nameFilters; // "Imágenes (*.png *.jpg)", ...; empty: every file
    bool allowMultiple = false;
};

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // The chosen paths; empty when the user cancels.
    virtual QCoro::Task<QStringList> pickFiles(FilePickRequest request) = 0;
};
