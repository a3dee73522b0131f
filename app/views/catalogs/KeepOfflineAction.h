#pragma once

#include "models/Catalog.h"

#include <QWidget>
#include <functional>

class AppIconButton;
class AppText;
class OfflineFilesViewModel;

// "Mantener sin conexión" for one catalog: a toolbar button that fetches all
// the catalog's files in the background and keeps them on disk, with the
// progress beside it and the outcome in a bar at the bottom of the window.
// The fetch belongs to FileCacheService, so it goes on when the page closes,
// and a page opened again shows the progress of the run still going.
class KeepOfflineAction : public QWidget {
    Q_OBJECT
public:
    // `catalog` gives the catalog as it is when the button is pressed.
    KeepOfflineAction(QString catalogId, std::function<Catalog()> catalog, QWidget* parent = nullptr);

    AppIconButton* button() const { return _button; }
    // "3/10" while a run goes, hidden otherwise.
    AppText* progressText() const { return _progress; }
    void start();

private:
    void _showProgress(int done, int total);
    void _finished(int saved, int failed, int total);

    QString _catalogId;
    std::function<Catalog()> _catalog;
    OfflineFilesViewModel* _files = nullptr;
    AppIconButton* _button = nullptr;
    AppText* _progress = nullptr;
};
