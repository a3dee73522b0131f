#pragma once

#include "Appcast.h"

#include <QDialog>
#include <QTextBrowser>
#include <QTextDocument>
#include <functional>

// Release notes come from the feed, that is from outside: their text is shown,
// but nothing they name is ever read. QTextDocument and QTextBrowser load
// images and style sheets from local paths by default (an <img src="/dev/zero">
// grows memory until the process dies), so both refuse every resource.
class NotesDocument : public QTextDocument {
    Q_OBJECT
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

class NotesBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit NotesBrowser(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
    // How many resources the notes asked for (all refused).
    int refusedResources() const { return _refused; }

private:
    friend class NotesDocument;
    int _refused = 0;
};

// The window of a found update: its version, its notes, and a button that
// opens the download in the browser. Non-modal; deletes itself when closed.
class UpdateFoundDialog : public QDialog {
    Q_OBJECT
public:
    UpdateFoundDialog(const AppcastItem& item, const QString& currentVersion,
                      std::function<bool(const QUrl&)> openUrl, QWidget* parent = nullptr);

    QString headline() const;
    QString notesText() const;
    // Opens the download (what the "Descargar" button does) and closes. Only an
    // http or https address reaches the opener.
    void download();
    NotesBrowser* notesBrowser() const { return _notes; }

private:
    AppcastItem _item;
    std::function<bool(const QUrl&)> _openUrl;
    QString _headline;
    NotesBrowser* _notes = nullptr;
};

// "Ya tienes la última versión", for checks the user started.
QWidget* makeUpToDateBox(const QString& currentVersion);
// A failed check the user started.
QWidget* makeCheckFailedBox(const QString& error);
