#pragma once

#include "theme/AppIcon.h"

#include <QList>
#include <QVariant>
#include <QWidget>
#include <functional>

class QAbstractButton;
class QHBoxLayout;

// One choice of a segmented control. The icon is kept for callers but not drawn.
struct AppSegment {
    QVariant value{};
    QString label{};
    AppIcon icon{};
};

// A row of tabs, one per segment. The selected tab is the first whose value
// equals the selected value, or the first tab when none does. A click selects
// its tab at once and, when its value differs from the selected value, calls
// the action with it; the owner confirms by passing it back as the selected
// value. A new selected value moves the selection; a different number of
// segments starts over from the first rule.
class AppSegmentedControl : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void(const QVariant&)>;

    AppSegmentedControl(const QList<AppSegment>& segments, const QVariant& selectedValue,
                        Action onChanged = {}, QWidget* parent = nullptr);

    void setSegments(const QList<AppSegment>& segments);
    QList<AppSegment> segments() const { return _segments; }
    void setSelectedValue(const QVariant& value);
    QVariant selectedValue() const { return _selectedValue; }
    void setAction(Action onChanged);

    // The tab drawn as selected.
    int selectedIndex() const { return _index; }
    QAbstractButton* tab(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int _indexFor(const QVariant& value) const;
    void _rebuildTabs();
    void _choose(int index);

    QList<AppSegment> _segments;
    QVariant _selectedValue;
    Action _action;
    int _index = 0;
    QHBoxLayout* _row = nullptr;
    QList<QAbstractButton*> _tabs;
};
