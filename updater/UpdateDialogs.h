#pragma once

#include "Appcast.h"

#include <QDialog>
#include <functional>

class QTextBrowser;

// The window of a found update: its version, its notes, and a button that
// opens the download in the browser. Non-modal; deletes itself when closed.
class UpdateFoundDialog : public QDialog {
    Q_OBJECT
public:
    UpdateFoundDialog(const AppcastItem& item, const QString& currentVersion,
                      std::function<bool(const QUrl&)> openUrl, QWidget* parent = nullptr);

    QString headline() const;
    QString notesText() const;
    // Opens the download (what the "Descargar" button does) and closes.
    void download();

private:
    AppcastItem _item;
    std::function<bool(const QUrl&)> _openUrl;
    QString _headline;
    QTextBrowser* _notes = nullptr;
};

// "Ya tienes la última versión", for checks the user started.
QWidget* makeUpToDateBox(const QString& currentVersion);
// A failed check the user started.
QWidget* makeCheckFailedBox(const QString& error);
