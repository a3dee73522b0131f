#pragma once

#include "models/Catalog.h"

#include <QWidget>
#include <functional>

class AppIconButton;
class AppText;
class QVBoxLayout;

// The browser of every file of a catalog by row, shown as a sheet over the
// detail page: first the rows (numbered from 1 in catalog order) with their
// file counts, then the files of the chosen row by category. Choosing a file
// closes the sheet and hands the file to `onOpenFile`.
class FilesModalDialog : public QWidget {
    Q_OBJECT
public:
    using OpenFile = std::function<void(const QString& reference, const QString& title)>;

    FilesModalDialog(Catalog catalog, OpenFile onOpenFile, QWidget* parent = nullptr);

    // 1 for a non-empty single file of each category plus the entries of its list.
    static int fileCount(const RowFiles& files);

    // -1 while the list of rows is shown.
    int selectedRow() const { return _selected; }
    void selectRow(int index);
    void backToList();
    QString titleText() const;
    AppIconButton* backButton() const { return _back; }
    AppIconButton* closeButton() const { return _close; }
    // The row cards (one per row) or, with a row selected, the file cards.
    QList<QWidget*> cards() const { return _cards; }

    QSize sizeHint() const override;

private:
    void _rebuild();
    void _openFile(const QString& reference, const QString& title);
    bool _narrow() const;

    Catalog _catalog;
    OpenFile _onOpenFile;
    int _selected = -1;
    AppIconButton* _back = nullptr;
    AppIconButton* _close = nullptr;
    AppText* _title = nullptr;
    QVBoxLayout* _body = nullptr;
    QList<QWidget*> _cards;
};
