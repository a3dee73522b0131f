#pragma once

#include "theme/AppIcon.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QKeyEvent;
class QWidget;

// The file a pane shows, as the viewer prepared it.
struct ViewerFile {
    QString address;
    QString name;
    // The displayable address (presigned when the store needs it), else the address.
    QString accessUrl;
    // The copy kept for offline use that a player reads when the stored file
    // cannot be reached.
    std::optional<QString> localCopy;
};

// What a pane asks of the page that holds it: to show its content, the
// page's own messages and actions, and to release viewer plug-ins safely.
class ViewerHost {
public:
    virtual ~ViewerHost() = default;

    // The page's widget: the parent of the pages a pane builds hidden, and
    // where its palette and snack bars come from.
    virtual QWidget* hostWidget() = 0;
    // Shows `content` in the page's body as `state` (FileViewerView::contentState).
    // A `held` content belongs to the pane (it goes with the pane's viewer);
    // any other the page deletes once it is replaced.
    virtual void showContent(QWidget* content, const QString& state, bool held = false) = 0;
    // A loading indicator with `text` ("loading" state).
    virtual void showLoading(const QString& text) = 0;
    // The state changes inside the content shown (the web player arrived or gave up).
    virtual void announceState(const QString& state) = 0;
    // "Visualización no disponible" with a way to open the file outside.
    virtual void showFallback() = 0;
    // Deletes `viewer` and then `holder` once control is back in the event
    // loop (the viewer may be the caller right now); `holder` leaves the body.
    virtual void retire(std::shared_ptr<void> viewer, QWidget* holder) = 0;
    // The page's actions.
    virtual void openExternally(const QString& address = {}) = 0;
    virtual void download() = 0;
};

// The page's messages and buttons, for the panes and the page itself.
namespace ViewerMessages {
// A centred message: an icon, a title, a detail and buttons, coloured as
// `styleFrom`. The texts carry the object name "messageText"
// (FileViewerView::messageTexts).
QWidget* message(const QWidget* styleFrom, AppIconKind icon, const QColor& iconColor, int iconSize,
                 const QString& title, const QString& detail, const QList<QWidget*>& buttons);
QWidget* openInBrowserButton(ViewerHost& host);
QWidget* downloadButton(ViewerHost& host);
QWidget* openExternallyButton(ViewerHost& host);
} // namespace ViewerMessages

// One way of showing a file (a picture, a PDF, text, a sound or video, a web
// player). The page creates one per file through ViewerPaneFactory, starts it
// and forwards the controls' actions; a pane ignores the ones it has no use for.
class ViewerPane : public QObject {
    Q_OBJECT
public:
    ViewerPane(ViewerHost& host, ViewerFile file);
    ~ViewerPane() override;

    // Begins loading and showing the file.
    virtual void start() = 0;
    // The pane leaves the page (another file, or the page closes): its viewer
    // plug-in and the page holding it go to the host to be released, and what
    // it still awaits is dropped when it arrives. The pane is deleted after.
    void release();
    bool isReleased() const { return _released; }

    virtual void zoomIn() {}
    virtual void zoomOut() {}
    virtual void resetZoom() {}
    virtual double zoom() const { return 1.0; }
    virtual void nextPage() {}
    virtual void previousPage() {}
    virtual void togglePlayback() {}
    // Keys the pane acts on (space, arrows); true when it took the key.
    virtual bool handleKey(QKeyEvent* event);
    // The embedded web page, which keeps its own keys (the page catches
    // Escape on its way there).
    virtual QWidget* webWidget() const { return nullptr; }

    const ViewerFile& file() const { return _file; }

protected:
    // Hands the viewer plug-in and its page to ViewerHost::retire.
    virtual void releaseViewer() {}

    // ViewerMessages::message coloured as the page.
    QWidget* messageView(AppIconKind icon, const QColor& iconColor, int iconSize, const QString& title,
                         const QString& detail, const QList<QWidget*>& buttons) const;
    // The error message of a pane: the danger icon, `title`, `detail` and
    // "Abrir en navegador"; shown as `state`.
    void showError(const QString& title, const QString& detail, const QString& state);
    QWidget* openInBrowserButton();
    QWidget* downloadButton();
    QWidget* openExternallyButton();
    // Font sizes are given in logical pixels, as the rest of the interface;
    // fonts take points (3/4 of a pixel at 96 dpi).
    static qreal pt(qreal px) { return px * 0.75; }

    ViewerHost& _host;
    ViewerFile _file;

private:
    bool _released = false;
};
