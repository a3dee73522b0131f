#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

// The open and save panels and the folder chooser. Every result is empty when
// the user cancels.
class FileSelector {
public:
    virtual ~FileSelector() = default;
    virtual QCoro::Task<QString> openFile(QString title, QStringList nameFilters) = 0;
    virtual QCoro::Task<QString> saveFile(QString title, QString suggestedName, QStringList nameFilters) = 0;
    virtual QCoro::Task<QString> chooseDirectory(QString title) = 0;
};
