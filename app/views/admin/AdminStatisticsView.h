#pragma once

#include "models/Catalog.h"
#include "models/User.h"

#include <QColor>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class AdminViewModel;
class AppIconButton;
class AuthViewModel;
class QGridLayout;
class QStackedLayout;
class StatisticsChart;

// One labelled amount of a chart.
struct ChartBar {
    QString label;
    int value = 0;
    QColor color{};

    bool operator==(const ChartBar&) const = default;
};

// The statistics tab: counts over users, catalogs and rows as cards, and the
// same data drawn as charts (catalogs per user, users by state, rows per month).
// The user figures follow the panel's administration state.
class AdminStatisticsView : public QWidget {
    Q_OBJECT
public:
    struct Figures {
        int users = 0;
        int activeUsers = 0;
        int inactiveUsers = 0;
        int admins = 0;
        int catalogs = 0;
        int rows = 0;

        bool operator==(const Figures&) const = default;
    };

    AdminStatisticsView(AuthViewModel* auth, AdminViewModel* admin, QWidget* parent = nullptr);

    QCoro::Task<void> loadStatistics();
    bool isLoading() const { return _loading; }
    const QList<Catalog>& catalogs() const { return _catalogs; }
    int totalRows() const { return _totalRows; }
    Figures figures() const;
    // The six cards as shown: title and value text, in order.
    QList<QPair<QString, QString>> cardTexts() const;
    QList<StatisticsChart*> charts() const { return _charts; }

    static Figures figuresOf(const QList<User>& users, const QList<Catalog>& catalogs);
    // Catalogs per owner, most first (ties by label), at most `limit` bars;
    // the rest are summed up in "Otros".
    static QList<ChartBar> catalogsPerUser(const QList<Catalog>& catalogs, const QList<User>& users,
                                           int limit = 8);
    // Rows created per month ("MM/yyyy"), for the `months` months up to the
    // latest one that has rows; empty without dated rows.
    static QList<ChartBar> rowsPerMonth(const QList<Catalog>& catalogs, int months = 12);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _refresh();

    QPointer<AuthViewModel> _auth;
    QPointer<AdminViewModel> _admin;
    QList<Catalog> _catalogs;
    int _totalRows = 0;
    bool _loading = false;
    bool _loadedOnce = false;

    AppIconButton* _reload = nullptr;
    QStackedLayout* _body = nullptr;
    QWidget* _loadingPage = nullptr;
    QWidget* _page = nullptr;
    QList<QWidget*> _cards;
    QList<StatisticsChart*> _charts;
};

// A chart drawn with QPainter: horizontal bars, one per entry, or columns
// over time. Its accessible description reads every entry.
class StatisticsChart : public QWidget {
    Q_OBJECT
public:
    enum class Kind { bars, columns };

    StatisticsChart(const QString& title, Kind kind, QWidget* parent = nullptr);

    void setBars(const QList<ChartBar>& bars, const QString& emptyText);
    QList<ChartBar> bars() const { return _bars; }
    QString title() const { return _title; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _paintBars(class QPainter& p, const QRectF& area);
    void _paintColumns(class QPainter& p, const QRectF& area);

    QString _title;
    Kind _kind;
    QList<ChartBar> _bars;
    QString _emptyText;
};
