/*
 * Counts users, catalogs and rows and shows the totals as six cards and three charts. The first
 * show, or the reload button, runs loadStatistics(), which has the admin view model load the users
 * if it holds none, fetches the catalogs and then calls _refresh(). _refresh() is the one place
 * that moves data to the screen: it recomputes everything from _catalogs and the view model's
 * users, so it also runs whenever that view model reports a change. The counting is done by static
 * functions that touch no widget, and StatisticsChart just draws the bars it is handed.
 */
#include "AdminStatisticsView.h"

#include "AdminCatalogsListView.h"
#include "controls/AppIconButton.h"
#include "controls/AppLoadingIndicator.h"
#include "controls/AppSnackBar.h"
#include "controls/AppText.h"
#include "theme/AppColors.h"
#include "utils/AppError.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "viewmodels/AdminViewModel.h"
#include "viewmodels/AuthViewModel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// Fixed tints, not read from AppColors. Purple stands for catalogs and indigo for rows, on the
// cards and in the charts alike, so a change here moves both together.
const QColor kBlue(0x00, 0x7A, 0xFF);
const QColor kPurple(0xAF, 0x52, 0xDE);
const QColor kIndigo(0x58, 0x56, 0xD6);

// A figure: the icon in a tile of its colour, the title over the value.
class StatisticCard : public QWidget {
public:
    // The card has no value text until the first setValue(). The icon is not a child widget:
    // paintEvent() draws it into the space the row leaves free on the left.
    StatisticCard(const QString& title, AppIconKind icon, const QColor& color)
        : _icon(icon)
        , _color(color) {
        setMinimumHeight(74);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);
        row->addSpacing(62); // the icon tile is painted here
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        _title = new AppText(title, AppTextStyle::small);
        _title->setColorRole(AppText::secondary());
        _title->setMaximumLines(1);
        texts->addWidget(_title);
        _value = new AppText(QString(), AppTextStyle::body);
        QFont f = _value->font();
        f.setPointSize(20);
        f.setBold(true);
        _value->setFont(f);
        texts->addWidget(_value);
        row->addLayout(texts, 1);
    }
    // The accessible name is rebuilt with the text, since a screen reader would otherwise keep
    // announcing the earlier number.
    void setValue(int value) {
        _value->setText(QString::number(value));
        setAccessibleName(QStringLiteral("%1: %2").arg(_title->text()).arg(value));
    }
    QString titleText() const { return _title->text(); }
    QString valueText() const { return _value->text(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppColors c = AppColors::of(this);
        p.setPen(QPen(c.border, 1));
        p.setBrush(c.surface);
        // A one pixel pen is centred on its path, so the half pixel inset keeps the whole border
        // inside the widget and sharp.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        // The tile starts at x 12, the layout's left margin, and is centred vertically: at the
        // minimum height of 74 its top is (74 - 50) / 2 = 12. Moving or widening it means changing
        // the spacing reserved in the constructor.
        const QRectF tile(12, (height() - 50) / 2.0, 50, 50);
        QColor fill = _color;
        fill.setAlphaF(0.1);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(tile, 10, 10);
        // An inset of 11 on each side leaves 28 x 28 of the 50 x 50 tile for the icon.
        AppIcon(_icon).paint(p, tile.adjusted(11, 11, -11, -11), _color);
    }

private:
    AppIconKind _icon;
    QColor _color;
    AppText* _title = nullptr;
    AppText* _value = nullptr;
};

// Gives the chart's content as one sentence for assistive tools, such as "Activos: 5, Inactivos:
// 2".
QString describeBars(const QList<ChartBar>& bars) {
    QStringList parts;
    for (const ChartBar& b : bars)
        parts << QStringLiteral("%1: %2").arg(b.label).arg(b.value);
    return parts.join(QStringLiteral(", "));
}

} // namespace

// ---------------------------------------------------------------- figures

AdminStatisticsView::Figures AdminStatisticsView::figuresOf(const QList<User>& users,
                                                            const QList<Catalog>& catalogs) {
    Figures f;
    f.users = int(users.size());
    for (const User& u : users) {
        if (u.isActive) ++f.activeUsers;
        if (u.isAdmin) ++f.admins;
    }
    // Derived rather than counted, so active and inactive always add up to the total.
    // Administrators are counted whatever their state and overlap with both: 10 users with 7
    // active give 3 inactive, however many are admins.
    f.inactiveUsers = f.users - f.activeUsers;
    f.catalogs = int(catalogs.size());
    for (const Catalog& c : catalogs)
        f.rows += int(c.rows.size());
    return f;
}

QList<ChartBar> AdminStatisticsView::catalogsPerUser(const QList<Catalog>& catalogs, const QList<User>& users,
                                                     int limit) {
    // Built once before the loop, so each catalog needs just a lookup to reach its owner.
    const CatalogOwnerIndex owners = CatalogOwnerIndex::of(users);
    QMap<QString, int> counts; // owner key -> catalogs
    QMap<QString, QString> labels;
    for (const Catalog& c : catalogs) {
        const std::optional<User> owner = owners.find(c.userId);
        // Counting goes by key and not by label, so two users with the same name keep separate
        // bars. The prefixes stop a raw owner text that matches no user from merging with a real
        // user id.
        const QString key =
            owner ? QStringLiteral("id:") + owner->id : QStringLiteral("raw:") + c.userId.trimmed();
        // Prefers the name, then the username. An owner that matches no user shows its trimmed raw
        // id, and a blank one the "unknown owner" text.
        QString label;
        if (owner)
            label = owner->name.isEmpty() ? owner->username : owner->name;
        else
            label =
                c.userId.trimmed().isEmpty() ? QStringLiteral("Propietario desconocido") : c.userId.trimmed();
        counts[key] += 1;
        labels[key] = label;
    }
    QList<ChartBar> bars;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        bars << ChartBar{labels.value(it.key()), it.value(), kPurple};
    // The bars arrive in key order from the map and the sort is stable, so even bars equal in both
    // value and label keep the same order from one refresh to the next.
    std::stable_sort(bars.begin(), bars.end(), [](const ChartBar& a, const ChartBar& b) {
        if (a.value != b.value) return a.value > b.value;
        return a.label.localeAwareCompare(b.label) < 0;
    });
    // The summary bar takes one of the allowed places. With limit 8 and 10 owners, the first 7
    // bars stay and those at index 7 to 9 are added up into the eighth. Exactly 8 owners are left
    // as they are, and a limit of 0 or less turns the cut off.
    if (limit > 0 && bars.size() > limit) {
        int rest = 0;
        for (int i = limit - 1; i < bars.size(); ++i)
            rest += bars[i].value;
        bars = bars.mid(0, limit - 1);
        bars << ChartBar{QStringLiteral("Otros"), rest, kPurple.lighter(140)};
    }
    return bars;
}

QList<ChartBar> AdminStatisticsView::rowsPerMonth(const QList<Catalog>& catalogs, int months) {
    // One running month number makes stepping across a year's end plain arithmetic: March 2024 is
    // 2024 * 12 + 2 = 24290, and January 2025 follows December 2024 by one.
    QMap<int, int> perMonth; // year * 12 + month - 1 -> rows
    for (const Catalog& c : catalogs)
        for (const CatalogRow& r : c.rows) {
            // A creation time at or before the epoch counts as no date at all; such a row is left
            // out of this chart but still counts in the row total.
            if (r.createdAt.microsecondsSinceEpoch() <= 0) continue; // undated
            // The month is the one on the user's clock: a row made at 23:30 UTC on 31 January
            // belongs to February at UTC+1.
            const DateTime local = r.createdAt.toLocal();
            perMonth[local.year() * 12 + local.month() - 1] += 1;
        }
    if (perMonth.isEmpty() || months <= 0) return {};
    // The window ends at the newest month with rows, not at today, so old data still fills the
    // chart.
    const int last = perMonth.lastKey();
    QList<ChartBar> bars;
    // Walks every month of the window, and perMonth.value() gives 0 for the gaps, so quiet months
    // keep their place on the axis. With last = 24290 and 12 months it starts at 24279, which
    // prints as "04/2023", and ends at "03/2024".
    for (int m = last - months + 1; m <= last; ++m)
        bars << ChartBar{QStringLiteral("%1/%2").arg(m % 12 + 1, 2, 10, QLatin1Char('0')).arg(m / 12),
                         perMonth.value(m), kIndigo};
    return bars;
}

// ---------------------------------------------------------------- screen

AdminStatisticsView::AdminStatisticsView(AuthViewModel* auth, AdminViewModel* admin, QWidget* parent)
    : QWidget(parent)
    , _auth(auth)
    , _admin(admin) {
    setAccessibleName(QStringLiteral("Estadísticas Generales"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->addWidget(new AppText(QStringLiteral("Estadísticas Generales"), AppTextStyle::headline), 1);
    _reload = new AppIconButton(AppIcon(AppIconKind::refresh), QStringLiteral("Recargar"),
                                [this] { startDetached(loadStatistics(), QStringLiteral("estadísticas")); });
    top->addWidget(_reload);
    column->addLayout(top);

    auto* bodyHolder = new QWidget;
    // Page 0 is the loading view and page 1 the scroll area with the figures. _refresh() picks the
    // second by its index, so the order of the two addWidget() calls matters.
    _body = new QStackedLayout(bodyHolder);
    _loadingPage = new AppLoadingView(QStringLiteral("Cargando estadísticas..."));
    _body->addWidget(_loadingPage);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _page = new QWidget;
    auto* page = new QVBoxLayout(_page);
    page->setContentsMargins(0, 0, 8, 8);
    page->setSpacing(12);
    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    // The order of this table is a contract with the values array in _refresh(), which fills the
    // cards by position.
    const struct {
        const char* title;
        AppIconKind icon;
        QColor color;
    } cards[] = {
        {"Total de Usuarios", AppIconKind::person, kBlue},
        {"Usuarios Activos", AppIconKind::checkCircle, AppColors::of(this).success},
        {"Usuarios Inactivos", AppIconKind::warningTriangle, AppColors::of(this).danger},
        {"Administradores", AppIconKind::idBadge, AppColors::of(this).warning},
        {"Total de Catálogos", AppIconKind::folder, kPurple},
        {"Total de Filas", AppIconKind::table, kIndigo},
    };
    int i = 0;
    for (const auto& c : cards) {
        // The titles are plain char pointers with accented letters, hence the explicit UTF-8
        // conversion.
        auto* card = new StatisticCard(QString::fromUtf8(c.title), c.icon, c.color);
        card->setObjectName(QStringLiteral("statisticCard"));
        // Three cards to a row: the card at index 4 lands in row 1, column 1.
        grid->addWidget(card, i / 3, i % 3);
        _cards << card;
        ++i;
    }
    page->addLayout(grid);
    auto* charts = new QGridLayout;
    charts->setSpacing(10);
    // _refresh() addresses the charts by these positions: 0 owners, 1 user states, 2 months.
    _charts << new StatisticsChart(QStringLiteral("Catálogos por usuario"), StatisticsChart::Kind::bars)
            << new StatisticsChart(QStringLiteral("Usuarios por estado"), StatisticsChart::Kind::bars)
            << new StatisticsChart(QStringLiteral("Filas nuevas por mes"), StatisticsChart::Kind::columns);
    charts->addWidget(_charts[0], 0, 0);
    charts->addWidget(_charts[1], 0, 1);
    // The month chart spans both columns, as its twelve columns need the width.
    charts->addWidget(_charts[2], 1, 0, 1, 2);
    charts->setColumnStretch(0, 1);
    charts->setColumnStretch(1, 1);
    page->addLayout(charts);
    page->addStretch(1);
    scroll->setWidget(_page);
    _body->addWidget(scroll);
    column->addWidget(bodyHolder, 1);

    // Keeps the user figures current when accounts change elsewhere in the panel, without fetching
    // the catalogs again.
    if (_admin) connect(_admin, &ViewModel::changed, this, &AdminStatisticsView::_refresh);
    // Has to come after the cards, charts and pages exist, because it writes to all of them.
    // Nothing is loading yet, so the cards begin at zero.
    _refresh();
}

void AdminStatisticsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Loading waits for the first show, so a tab that is never opened costs no requests. Later
    // shows keep the data already there; the reload button is the way to renew it.
    if (_loadedOnce) return;
    _loadedOnce = true;
    startDetached(loadStatistics(), QStringLiteral("estadísticas"));
}

QCoro::Task<void> AdminStatisticsView::loadStatistics() {
    // The view may be destroyed while a request is pending. After each co_await this pointer is
    // tested before any member is touched.
    QPointer<AdminStatisticsView> self(this);
    QPointer<AdminViewModel> admin(_admin);
    _loading = true;
    _refresh();
    // Users already loaded by the panel are not fetched again.
    if (admin && admin->users().isEmpty()) co_await admin->loadUsers();
    if (!self) co_return;
    // Without a signed-in user nothing is fetched and the earlier catalogs stay, but the code
    // below still ends the loading state.
    const std::optional<User> me = _auth ? _auth->currentUser() : std::nullopt;
    if (me) {
        QList<Catalog> catalogs;
        // The exception is kept and handled after the try block, so the check that the view still
        // exists comes first for success and failure alike.
        std::exception_ptr failure;
        try {
            catalogs = co_await fetchAllCatalogs(me->isAdmin);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        if (!failure) {
            // Replaced only on success: after a failed reload the previous catalogs and row total
            // stay on screen, next to the error message.
            _catalogs = catalogs;
            _totalRows = 0;
            for (const Catalog& c : _catalogs)
                _totalRows += int(c.rows.size());
        } else {
            AppSnackBar::show(this,
                              QStringLiteral("Error al cargar estadísticas: %1").arg(errorText(failure)));
        }
    }
    // Reached after success and failure alike; otherwise the page would stay on the loading view
    // with the reload button disabled.
    _loading = false;
    _refresh();
}

AdminStatisticsView::Figures AdminStatisticsView::figures() const {
    // A view model that is gone counts as no users, while the catalog figures still hold.
    Figures f = figuresOf(_admin ? _admin->users() : QList<User>(), _catalogs);
    f.rows = _totalRows;
    return f;
}

QList<QPair<QString, QString>> AdminStatisticsView::cardTexts() const {
    QList<QPair<QString, QString>> out;
    for (QWidget* w : _cards) {
        // The cast holds because the constructor puts nothing but StatisticCard objects in _cards.
        auto* card = static_cast<StatisticCard*>(w);
        out << qMakePair(card->titleText(), card->valueText());
    }
    return out;
}

void AdminStatisticsView::_refresh() {
    _reload->setEnabled(!_loading);
    // While loading, cards and charts are left untouched; the call that follows the load brings
    // them up to date.
    if (_loading) {
        _body->setCurrentWidget(_loadingPage);
        return;
    }
    const Figures f = figures();
    // Must have one entry per card, in the order of the constructor's table, since the loop reads
    // it by the card's index.
    const int values[] = {f.users, f.activeUsers, f.inactiveUsers, f.admins, f.catalogs, f.rows};
    for (int i = 0; i < _cards.size(); ++i)
        static_cast<StatisticCard*>(_cards[i])->setValue(values[i]);
    const QList<User> users = _admin ? _admin->users() : QList<User>();
    const AppColors colors = AppColors::of(this);
    _charts[0]->setBars(catalogsPerUser(_catalogs, users), QStringLiteral("Sin catálogos"));
    QList<ChartBar> states{{QStringLiteral("Activos"), f.activeUsers, colors.success},
                           {QStringLiteral("Inactivos"), f.inactiveUsers, colors.danger},
                           {QStringLiteral("Administradores"), f.admins, colors.warning}};
    // With no users an empty list is passed, so the chart shows its text instead of three bars at
    // zero.
    _charts[1]->setBars(f.users ? states : QList<ChartBar>(), QStringLiteral("No hay usuarios"));
    _charts[2]->setBars(rowsPerMonth(_catalogs), QStringLiteral("Sin filas"));
    _body->setCurrentIndex(1);
}

// ---------------------------------------------------------------- chart

StatisticsChart::StatisticsChart(const QString& title, Kind kind, QWidget* parent)
    : QWidget(parent)
    , _title(title)
    , _kind(kind) {
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setMinimumHeight(minimumSizeHint().height());
}

void StatisticsChart::setBars(const QList<ChartBar>& bars, const QString& emptyText) {
    _bars = bars;
    _emptyText = emptyText;
    // The drawing is invisible to a screen reader, so the same entries are given as text.
    setAccessibleDescription(bars.isEmpty() ? emptyText : describeBars(bars));
    // The height hint depends on the number of bars, so _bars must be set before this line.
    // Raising the minimum makes the scroll area scroll instead of squeezing the rows.
    setMinimumHeight(sizeHint().height());
    updateGeometry();
    update();
}

QSize StatisticsChart::sizeHint() const {
    if (_kind == Kind::columns) return {480, 220};
    const int rows = std::max<int>(1, int(_bars.size()));
    // Title band, 26 per row as in _paintBars(), and a bottom margin: 3 bars need 44 + 78 + 8 =
    // 130. An empty chart keeps one row's height for its text.
    return {320, 44 + rows * 26 + 8};
}

QSize StatisticsChart::minimumSizeHint() const {
    return {240, _kind == Kind::columns ? 200 : 80};
}

void StatisticsChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColors c = AppColors::of(this);
    p.setPen(QPen(c.border, 1));
    p.setBrush(c.surface);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    QFont titleFont = font();
    titleFont.setBold(true);
    p.setFont(titleFont);
    p.setPen(c.textPrimary);
    p.drawText(QRectF(14, 10, width() - 28, 22), Qt::AlignLeft | Qt::AlignVCenter, _title);
    const QRectF area(14, 40, width() - 28, height() - 48);
    p.setFont(font());
    // Returning here also protects _paintColumns(), which divides by the number of bars.
    if (_bars.isEmpty()) {
        p.setPen(c.textSecondary);
        p.drawText(area, Qt::AlignCenter, _emptyText);
        return;
    }
    if (_kind == Kind::bars)
        _paintBars(p, area);
    else
        _paintColumns(p, area);
}

void StatisticsChart::_paintBars(QPainter& p, const QRectF& area) {
    const AppColors c = AppColors::of(this);
    // Starts at 1, so a chart whose values are all zero does not divide by zero.
    int top = 1;
    for (const ChartBar& b : _bars)
        top = std::max(top, b.value);
    const QFontMetricsF fm(font());
    qreal labelWidth = 0;
    for (const ChartBar& b : _bars)
        labelWidth = std::max(labelWidth, fm.horizontalAdvance(b.label));
    // Labels take the width of the longest plus a gap of 8, but at most 40% of the area; longer
    // ones are elided below so that bars keep room.
    labelWidth = std::min(labelWidth + 8, area.width() * 0.4);
    const qreal valueWidth = fm.horizontalAdvance(QString::number(top)) + 10;
    const qreal barSpace = std::max<qreal>(10, area.width() - labelWidth - valueWidth);
    qreal y = area.top();
    for (const ChartBar& b : _bars) {
        const QRectF labelRect(area.left(), y, labelWidth - 8, 20);
        p.setPen(c.textSecondary);
        p.drawText(labelRect, Qt::AlignRight | Qt::AlignVCenter,
                   fm.elidedText(b.label, Qt::ElideRight, labelRect.width()));
        // Widths are relative to the largest value, with a floor of 3 so a tiny amount stays
        // visible. With 300 of space and a top of 50, a value of 10 gets 60, a value of 1 gets 6,
        // and 0 gets no bar.
        const qreal w = b.value > 0 ? std::max<qreal>(3, barSpace * b.value / top) : 0;
        QColor track = c.textSecondary;
        track.setAlphaF(0.12);
        p.setPen(Qt::NoPen);
        p.setBrush(track);
        p.drawRoundedRect(QRectF(area.left() + labelWidth, y + 3, barSpace, 14), 4, 4);
        // A bar without a colour of its own, the default of ChartBar, takes the palette's
        // highlight.
        p.setBrush(b.color.isValid() ? b.color : palette().color(QPalette::Highlight));
        if (w > 0) p.drawRoundedRect(QRectF(area.left() + labelWidth, y + 3, w, 14), 4, 4);
        p.setPen(c.textPrimary);
        p.drawText(QRectF(area.left() + labelWidth + barSpace + 6, y, valueWidth, 20),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::number(b.value));
        y += 26;
    }
}

void StatisticsChart::_paintColumns(QPainter& p, const QRectF& area) {
    const AppColors c = AppColors::of(this);
    int top = 1;
    for (const ChartBar& b : _bars)
        top = std::max(top, b.value);
    const QFontMetricsF fm(font());
    const qreal labelHeight = fm.height() + 4;
    const qreal valueHeight = fm.height() + 2;
    // Room is set aside above for the number over the tallest column and below for the month
    // labels, so neither leaves the area.
    const QRectF plot(area.left(), area.top() + valueHeight, area.width(),
                      area.height() - labelHeight - valueHeight);
    p.setPen(QPen(c.border, 1));
    p.drawLine(QPointF(plot.left(), plot.bottom()), QPointF(plot.right(), plot.bottom()));
    const qreal slot = plot.width() / _bars.size();
    const qreal barWidth = std::max<qreal>(4, slot * 0.6);
    // Month labels thin out when they would overlap.
    const qreal labelWidth = fm.horizontalAdvance(QStringLiteral("00/0000")) + 6;
    // With 12 columns in a width of 456 a slot is 38; a label width of 56 gives ceil(56 / 38) = 2,
    // so every second label is drawn.
    const int every = std::max(1, int(std::ceil(labelWidth / slot)));
    for (int i = 0; i < _bars.size(); ++i) {
        const ChartBar& b = _bars[i];
        const qreal x = plot.left() + slot * i + (slot - barWidth) / 2;
        const qreal h = plot.height() * b.value / top;
        p.setPen(Qt::NoPen);
        p.setBrush(b.color.isValid() ? b.color : palette().color(QPalette::Highlight));
        if (h > 0) p.drawRoundedRect(QRectF(x, plot.bottom() - h, barWidth, h), 3, 3);
        p.setPen(c.textPrimary);
        if (b.value > 0)
            p.drawText(QRectF(x - 10, plot.bottom() - h - valueHeight, barWidth + 20, valueHeight),
                       Qt::AlignHCenter | Qt::AlignBottom, QString::number(b.value));
        // Counted from the right end, so the latest month always has its label. With 12 bars and
        // every = 2, the labelled indexes are 11, 9, 7 and so on down to 1.
        if ((_bars.size() - 1 - i) % every == 0) {
            p.setPen(c.textSecondary);
            p.drawText(QRectF(plot.left() + slot * i + slot / 2 - labelWidth / 2, plot.bottom() + 2,
                              labelWidth, labelHeight),
                       Qt::AlignHCenter | Qt::AlignTop, b.label);
        }
    }
}
