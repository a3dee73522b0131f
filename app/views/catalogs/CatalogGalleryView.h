#pragma once

#include <QPointer>
#include <QScrollArea>
#include <functional>

class CatalogDetailViewModel;
class PresignedCachedImage;
class QGridLayout;
struct RowFiles;

// One card of the gallery: the row's first picture and its title (the first
// column) under it. Focusable; Enter opens the row's editor, Space its picture.
class CatalogGalleryCard : public QWidget {
    Q_OBJECT
public:
    CatalogGalleryCard(int pageIndex, QWidget* parent = nullptr);
    int pageIndex() const { return _pageIndex; }
    void setContent(int rowNumber, const QString& title, const QString& picture, const QString& pictureTitle,
                    bool inConflict = false);
    QString title() const { return _title; }
    QString picture() const { return _picture; }
    QString pictureTitle() const { return _pictureTitle; }
    PresignedCachedImage* image() const { return _image; }

signals:
    void activated(int pageIndex);     // Enter, a double click
    void pictureOpened(int pageIndex); // Space, a click on the picture
    void moveRequested(int pageIndex, int key);
    void focused(int pageIndex);
    // A right click or the menu key (Shift+F10): the row's menu at `global`.
    void menuRequested(int pageIndex, const QPoint& global);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int _pageIndex;
    QString _title;
    QString _picture;
    QString _pictureTitle;
    PresignedCachedImage* _image = nullptr;
    QWidget* _noPicture = nullptr;
    QWidget* _caption = nullptr;
};

// The rows of the current page as a grid of cards of their first pictures,
// as many across as the width allows. The gallery is one stop of Tab; arrows
// move between cards (Up and Down by a line of cards), Home and End to the
// first and last.
class CatalogGalleryView : public QScrollArea {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(int pageIndex)> openRow;                                   // the row's editor
        std::function<void(const QString& reference, const QString& title)> openFile; // the viewer
        std::function<void(int pageIndex, const QPoint& global)> rowMenu;             // the row's menu
    };
    static constexpr int kCardWidth = 200;
    static constexpr int kPictureHeight = 150;

    CatalogGalleryView(CatalogDetailViewModel* state, Actions actions, QWidget* parent = nullptr);

    QList<CatalogGalleryCard*> cards() const { return _cards; }
    int cardsPerLine() const { return _perLine; }
    // The card that takes the focus (its page index), -1 without cards.
    int currentPageIndex() const { return _cards.isEmpty() ? -1 : _current; }
    // The first picture of a row (the single picture, else the first of the list).
    static QString firstPicture(const RowFiles& files);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _rebuild();
    void _update(int pageIndex);
    void _layOut(bool force);
    void _move(int from, int key);
    void _setCurrent(int index);

    QPointer<CatalogDetailViewModel> _state;
    Actions _actions;
    QWidget* _holder = nullptr;
    QGridLayout* _grid = nullptr;
    QList<CatalogGalleryCard*> _cards;
    int _perLine = 0;
    int _current = 0;
};
