#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;
class QRectF;

// The drawn symbols the controls use. Each is drawn in whatever colour the
// control asks for, so icons follow the tokens, the tone and the accent.
enum class AppIconKind {
    none,
    eye,
    eyeSlash,
    chevronLeft,
    chevronRight,
    chevronDown,
    close,
    search,
    person,
    lock,
    mail,
    idBadge,
    add,
    edit,
    trash,
    folder,
    errorCircle,
    checkCircle,
    warningTriangle,
    questionCircle,
    info,
    filter,
    filterFilled,
    sync,
    cloudOff,
    camera,
    image,
    logout,
    gear,
    download,
    openInNew,
    calendar,
    check,
    document,
    videoCamera,
    audio,
    link,
    file,
    searchOff,
    refresh,
    inbox,
    arrowUp,
    arrowDown,
    arrowUpDown,
    addCircle,
    photoLibrary,
    brokenImage,
    imageNotSupported,
    expandMore,
    clearAll,
    table,
    arrowBack,
    undo,
    redo,
    backup,
    books,
    people,
    folderCopy,
    restore,
    play,
    pause,
    volume,
    volumeOff,
    zoomIn,
    zoomOut,
    textSnippet,
};

// An icon option of a control: one of the drawn symbols, or any QIcon used as
// a mask and tinted with the control's colour.
class AppIcon {
public:
    AppIcon() = default;
    AppIcon(AppIconKind kind)
        : _kind(kind) {}
    AppIcon(const QIcon& icon)
        : _icon(icon) {}

    bool isNull() const { return _kind == AppIconKind::none && _icon.isNull(); }
    AppIconKind kind() const { return _kind; }

    // The icon `size` px square in `color`, at `devicePixelRatio`.
    QPixmap pixmap(int size, const QColor& color, qreal devicePixelRatio = 1.0) const;
    // Draws it into `rect`.
    void paint(QPainter& painter, const QRectF& rect, const QColor& color) const;

private:
    AppIconKind _kind = AppIconKind::none;
    QIcon _icon;
};
