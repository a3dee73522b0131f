#pragma once

#include <QWidget>

class AppButton;
class AppText;
class OfflineFilesViewModel;

// The files kept for use without a link, on the profile screen: how much room
// they take and a button that empties them.
class OfflineFilesPanel : public QWidget {
    Q_OBJECT
public:
    explicit OfflineFilesPanel(QWidget* parent = nullptr);

    AppText* sizeText() const { return _size; }
    AppButton* emptyButton() const { return _empty; }
    void empty();

private:
    void _refresh();

    AppText* _size = nullptr;
    AppButton* _empty = nullptr;
    OfflineFilesViewModel* _model = nullptr;
};
