/*
 * Shows catalogs, users and project backups in three tabs and runs the flows that create, restore,
 * download and delete them. A static table holds the words, icons and colours of each kind, so one
 * flow per action serves the three. The view model keeps the lists, messages and progress; its
 * changed signal runs _refresh(), which shows a spinner, an empty state or the rows. The flows are
 * coroutines that hold the page and the view model in guarded pointers and test them after a wait
 * before using them. A long step runs under a progress sheet, which is closed before the result is
 * told.
 */
#include "AdminBackupsView.h"

#include "FileSelector.h"
#include "PluginRegistry.h"
#include "ShareSheet.h"
#include "controls/AppButton.h"
#include "controls/AppCard.h"
#include "controls/AppDialog.h"
#include "controls/AppEmptyState.h"
#include "controls/AppIconButton.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppKeyboard.h"
#include "controls/AppLayouts.h"
#include "controls/AppLoadingIndicator.h"
#include "controls/AppSegmentedControl.h"
#include "controls/AppSheet.h"
#include "controls/AppSnackBar.h"
#include "controls/AppText.h"
#include "services/GoogleDriveBackupService.h"
#include "theme/AppColors.h"
#include "theme/AppMotion.h"
#include "utils/AppError.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "utils/Log.h"
#include "viewmodels/BackupViewModel.h"

#include <QCoroFuture>
#include <QFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPromise>
#include <QSaveFile>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// What the tab says and shows for one kind of backup. The flows below are
// one per action for every kind; the words, the icons and the progress texts
// that differ by kind come from here, in the order of the tabs. Where a row
// says nothing, the words are those of a JSON backup (catalogs or users).
struct KindLook {
    // The key lookOf() searches for. The search stops at the first match, so a kind belongs in one
    // row only.
    BackupType kind;
    // The header's create button (label, spoken name, icon) and the tab.
    QString createLabel{};
    QString createName{};
    // The catalogs and users rows rely on this default; the project row sets its own icon.
    AppIconKind createIcon = AppIconKind::add;
    QString tab{};
    QString loadingLog{};
    // The list: the empty state's title, the row's icon and its tint.
    QString emptyTitle{};
    // This member and the tint have no default, so each row has to give both. A row without a tint
    // would hold a null function pointer, which _row() calls without a test.
    AppIconKind icon;
    // A plain function pointer, so the lambdas in the table cannot capture anything. They receive
    // the palette when a row is built, which lets the static table serve whichever theme is then
    // in use.
    QColor (*tint)(const AppColors&);
    // Creating.
    QString createTitle{};
    QString createQuestion{};
    QString createProgress{};
    // A second, smaller line in the progress sheet; where it is empty, ProgressContent creates no
    // label for it.
    QString createDetail{};
    // Details and download.
    QString typeLine{};
    QString detailsNote = QStringLiteral("Este backup contiene datos en formato JSON.");
    QString downloadProgress = QStringLiteral("Descargando backup...");
    // Suggested in the save panel when the backup itself has an empty name.
    QString defaultFileName = QStringLiteral("backup.json");
    // Restoring: a question with a warning under it, or (a project, which is
    // restored by hand) a destructive question alone.
    QString restoreTitle{};
    QString restoreQuestion = QStringLiteral("¿Estás seguro de que deseas restaurar el backup \"%1\"?");
    // Whether this is empty decides the form of the question in _restoreBackup(). The backup's
    // name is put into restoreQuestion only in the form with a warning, so a row without one
    // should not carry a %1 there.
    QString restoreWarning{};
    QString restoreProgress{};
    // Deleting (no progress sheet where it is empty).
    QString deleteTitle = QStringLiteral("Eliminar backup");
    QString deleteQuestion = QStringLiteral("¿Estás seguro de que deseas eliminar el backup \"%1\"?");
    QString deleteProgress{};
};

// The position of a row is its tab index: the segments, _tab and _loadBackupsForTab() count on it.
// selectTab() has its own upper limit of 2, so a fourth row needs that raised as well. Designated
// initializers must follow the order in which the struct declares its members.
const QList<KindLook>& kindLooks() {
    // Built on the first call and kept until the program ends, which is why flows can hold a
    // reference to a row across their waits.
    static const QList<KindLook> table{
        {
            .kind = BackupType::catalogs,
            .createLabel = QStringLiteral("Catálogos"),
            .createName = QStringLiteral("Crear backup de catálogos"),
            .tab = QStringLiteral("Backups de Catálogos"),
            .loadingLog = QStringLiteral("📂 Cargando backups de catálogos desde Google Drive"),
            .emptyTitle = QStringLiteral("No hay backups de catálogos"),
            .icon = AppIconKind::books,
            .tint = [](const AppColors&) { return QColor(0x0a, 0x84, 0xff); },
            .createTitle = QStringLiteral("Crear backup de catálogos"),
            .createQuestion =
                QStringLiteral("¿Estás seguro de que deseas crear un backup de todos los catálogos?"),
            .createProgress = QStringLiteral("Creando backup de catálogos..."),
            .typeLine = QStringLiteral("Tipo: Catálogos"),
            .restoreTitle = QStringLiteral("Restaurar backup de catálogos"),
            .restoreWarning =
                QStringLiteral("⚠️ Se crearán nuevos catálogos en la base de datos. Los catálogos "
                               "existentes no serán modificados."),
            .restoreProgress = QStringLiteral("Restaurando backup de catálogos..."),
        },
        {
            .kind = BackupType::users,
            .createLabel = QStringLiteral("Usuarios"),
            .createName = QStringLiteral("Crear backup de usuarios"),
            .tab = QStringLiteral("Backups de Usuarios"),
            .loadingLog = QStringLiteral("👥 Cargando backups de usuarios desde Google Drive"),
            .emptyTitle = QStringLiteral("No hay backups de usuarios"),
            .icon = AppIconKind::people,
            .tint = [](const AppColors& c) { return c.success; },
            .createTitle = QStringLiteral("Crear backup de usuarios"),
            .createQuestion =
                QStringLiteral("¿Estás seguro de que deseas crear un backup de todos los usuarios?"),
            .createProgress = QStringLiteral("Creando backup de usuarios..."),
            .typeLine = QStringLiteral("Tipo: Usuarios"),
            .restoreTitle = QStringLiteral("Restaurar backup de usuarios"),
            .restoreWarning =
                QStringLiteral("⚠️ Se crearán nuevos usuarios en la base de datos. Los usuarios "
                               "existentes (por email) no serán restaurados."),
            .restoreProgress = QStringLiteral("Restaurando backup de usuarios..."),
        },
        {
            .kind = BackupType::project,
            .createLabel = QStringLiteral("Proyecto"),
            .createName = QStringLiteral("Crear backup del proyecto"),
            .createIcon = AppIconKind::folderCopy,
            .tab = QStringLiteral("Backups del Proyecto"),
            .loadingLog = QStringLiteral("📁 Cargando backups del proyecto desde Google Drive"),
            .emptyTitle = QStringLiteral("No hay backups del proyecto"),
            .icon = AppIconKind::folderCopy,
            .tint = [](const AppColors& c) { return c.warning; },
            .createTitle = QStringLiteral("Crear backup del proyecto"),
            .createQuestion =
                QStringLiteral("¿Estás seguro de que deseas crear un backup completo del proyecto? "
                               "Esto puede tardar varios minutos dependiendo del tamaño del "
                               "proyecto."),
            .createProgress = QStringLiteral("Creando backup del proyecto..."),
            .createDetail = QStringLiteral("Esto puede tardar varios minutos"),
            .typeLine = QStringLiteral("Tipo: Proyecto"),
            .detailsNote =
                QStringLiteral("Para restaurar este backup, descárgalo y extrae el contenido en la "
                               "ubicación deseada."),
            .downloadProgress = QStringLiteral("Descargando backup del proyecto..."),
            .defaultFileName = QStringLiteral("backup.zip"),
            .restoreTitle = QStringLiteral("Restaurar Backup del Proyecto"),
            .restoreQuestion =
                QStringLiteral("¿Estás seguro de que deseas restaurar este backup? Esta acción "
                               "sobrescribirá los datos actuales del proyecto."),
            .restoreProgress = QStringLiteral("Restaurando backup del proyecto..."),
            .deleteTitle = QStringLiteral("Eliminar Backup del Proyecto"),
            .deleteQuestion =
                QStringLiteral("¿Estás seguro de que deseas eliminar el backup \"%1\"?\n\nEsta acción "
                               "no se puede deshacer."),
            .deleteProgress = QStringLiteral("Eliminando backup del proyecto..."),
        },
    };
    return table;
}

const KindLook& lookOf(BackupType kind) {
    for (const KindLook& look : kindLooks())
        if (look.kind == kind) return look;
    // A kind without a row gets the first row's look, so the returned reference is valid in that
    // case too.
    return kindLooks().first();
}

QColor accentOf(const QWidget* w) {
    return w->palette().color(QPalette::Highlight);
}

// A tinted circle with the icon of a backup kind.
QLabel* circleIcon(const AppIcon& icon, const QColor& color) {
    auto* label = new QLabel;
    const int size = 40;
    label->setFixedSize(size, size);
    const qreal dpr = label->devicePixelRatioF();
    // The pixmap is made in device pixels and painted in logical ones: at a ratio of 1.5 it has 60
    // by 60 pixels, while the drawing below still uses 40 by 40 units.
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    {
        // The inner braces end the painter before the pixmap is handed to the label.
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = color;
        fill.setAlphaF(0.15);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(QRectF(0, 0, size, size));
        // A 20-unit icon in a 40-unit circle leaves (40 - 20) / 2 = 10 units on each side.
        icon.paint(p, QRectF(10, 10, 20, 20), color);
    }
    label->setPixmap(pm);
    return label;
}

// A pixel size of 0 keeps the size of the text style. The text can be selected with the mouse, so
// the path shown after a download can be copied.
AppText* textLine(const QString& text, AppTextStyle style, int pixelSize = 0, bool italic = false,
                  bool bold = false) {
    auto* t = new AppText(text, style);
    t->setWordWrap(true);
    QFont f = t->font();
    if (pixelSize > 0) f.setPixelSize(pixelSize);
    f.setItalic(italic);
    f.setBold(bold);
    t->setFont(f);
    t->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return t;
}

AppText::ColorRole fixedColor(const QColor& c) {
    // The colour is captured when the role is made and the palette passed in is ignored, so the
    // text keeps that colour if the palette changes later.
    return [c](const AppColors&) { return c; };
}

QWidget* column(const QList<QWidget*>& lines) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    // Adding a line to the layout gives it to the new widget, which then owns it; the stretch
    // after the loop keeps the lines together at the top.
    for (QWidget* line : lines)
        v->addWidget(line);
    v->addStretch(1);
    w->setMinimumWidth(320);
    return w;
}

// Suspends the calling coroutine without blocking the event loop. The timer has no context object,
// so it fires even if the page has gone, and callers have to test their pointers afterwards.
QCoro::Task<void> delay(int ms) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    // The lambda shares ownership of the promise, which keeps it alive until the timer finishes it
    // and the waiting coroutine goes on.
    QTimer::singleShot(ms, [promise]() { promise->finish(); });
    co_await future;
}

// An information dialog: `content` and one primary action that closes it.
QCoro::Task<void> showInfo(QWidget* context, QWidget* content, QString title, QString closeLabel) {
    // The builder puts the same content widget into the dialog it makes, so it is good for one
    // call.
    std::function<QWidget*()> builder = [content, title, closeLabel]() -> QWidget* {
        AppDialogAction close;
        close.label = closeLabel;
        close.primary = true;
        auto* dialog = new AppDialog(title, content, {close}, true);
        // The action holds a guarded pointer, so it does nothing if it runs once the dialog has
        // been destroyed.
        QPointer<AppDialog> guard(dialog);
        dialog->actionButtons().at(0)->setAction([guard] {
            if (guard) guard->closeDialog(true);
        });
        return dialog;
    };
    co_await showAppDialog(context, builder, true);
}

// The progress sheet's content: the spinner, the message and detail, and,
// while the action reports it, a bar with its text and "Cancelar".
class ProgressContent : public QWidget {
public:
    // Lays out the sheet and then follows the view model through its changed signal. This widget
    // is the connection's context, so the connection ends with it. The cancel button exists only
    // when asked for, and refresh() allows for its absence.
    ProgressContent(const QString& message, const QString& detail, BackupViewModel* vm, bool cancellable)
        : _vm(vm)
        , _cancellable(cancellable) {
        setAccessibleName(message);
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(8, 8, 8, 0);
        v->setSpacing(10);
        v->addWidget(new AppLoadingIndicator(28, message), 0, Qt::AlignHCenter);
        auto* text = new AppText(message, AppTextStyle::body);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        text->setObjectName(QStringLiteral("progressMessage"));
        v->addWidget(text);
        if (!detail.isEmpty()) {
            auto* d = new AppText(detail, AppTextStyle::small);
            QFont f = d->font();
            f.setPixelSize(12);
            d->setFont(f);
            d->setColorRole(AppText::secondary());
            d->setAlignment(Qt::AlignCenter);
            d->setWordWrap(true);
            v->addWidget(d);
        }
        _bar = new QProgressBar;
        _bar->setObjectName(QStringLiteral("backupProgressBar"));
        _bar->setAccessibleName(QStringLiteral("Progreso"));
        _bar->setTextVisible(false);
        _bar->setRange(0, 1000);
        v->addWidget(_bar);
        _stage = new AppText(QString(), AppTextStyle::small);
        _stage->setObjectName(QStringLiteral("backupProgressText"));
        _stage->setColorRole(AppText::secondary());
        _stage->setAlignment(Qt::AlignCenter);
        _stage->setWordWrap(true);
        v->addWidget(_stage);
        if (cancellable) {
            _cancel = new AppButton(
                QStringLiteral("Cancelar"),
                [this] {
                    // Cancelling is a request: the sheet stays open until the flow that showed it
                    // gets its result and closes it. Disabling the button prevents a second
                    // request and also tells refresh() to leave it visible, with its new label.
                    if (!_vm) return;
                    _vm->cancelRunning();
                    _cancel->setEnabled(false);
                    _cancel->setLabel(QStringLiteral("Cancelando..."));
                },
                {}, AppButtonVariant::secondary);
            _cancel->setObjectName(QStringLiteral("cancelBackupButton"));
            v->addWidget(_cancel, 0, Qt::AlignHCenter);
        }
        setMinimumWidth(340);
        if (_vm) QObject::connect(_vm, &ViewModel::changed, this, [this] { refresh(); });
        refresh();
    }

    void refresh() {
        // Without a reported progress the bar and its text are hidden, and the spinner with the
        // message is what remains.
        const std::optional<BackupProgress> p = _vm ? _vm->progress() : std::nullopt;
        _bar->setVisible(bool(p));
        _stage->setVisible(p && !p->text.isEmpty());
        if (p) {
            if (p->total > 0) {
                // Set again on each report, because an earlier one without a total may have left
                // the range at 0 to 0.
                _bar->setRange(0, 1000);
                // The bar counts in thousandths: 3 done of 8 gives 3 * 1000 / 8 = 375. A count
                // beyond the total is held at 1000.
                _bar->setValue(int(qBound(qint64(0), p->done * 1000 / p->total, qint64(1000))));
            } else {
                // Qt shows a range of 0 to 0 as a moving bar without a value, which suits a total
                // that is not known.
                _bar->setRange(0, 0); // busy
            }
            _stage->setText(p->text);
        }
        // Only a button that has not been pressed follows canCancel(); once disabled it keeps its
        // place, so "Cancelando..." is not hidden by a later signal.
        if (_cancel && _cancel->isEnabled()) _cancel->setVisible(_cancellable && _vm && _vm->canCancel());
    }

private:
    // Guarded, because the sheet does not own the view model and may still be open when that is
    // destroyed.
    QPointer<BackupViewModel> _vm;
    bool _cancellable;
    QProgressBar* _bar = nullptr;
    AppText* _stage = nullptr;
    AppButton* _cancel = nullptr;
};

// Writes the file whole or not at all: QSaveFile works on a temporary file and replaces the target
// in commit(), so a failed write leaves an earlier file of that name as it was. The error text is
// set only when the result is false.
bool writeFile(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // A short write counts as a failure too, and commit() is not tried after one.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        *error = file.errorString();
        // The error text is read before this call, because cancelling sets an error of its own.
        file.cancelWriting();
        return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- page

AdminBackupsView::AdminBackupsView(BackupViewModel* backups, QWidget* parent)
    : QWidget(parent)
    , _vm(backups) {
    setAccessibleName(QStringLiteral("Gestión de Backups"));
    const AppColors colors = AppColors::of(this);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 4, 0, 0);
    page->setSpacing(10);

    // Header: title and the four actions in one scrolling row.
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("backupsHeader"));
    header->setAttribute(Qt::WA_StyledBackground, true);
    // The id selector keeps the background and border off the header's child widgets, and the ARGB
    // form of the names preserves the colours' transparency. The colours are read once, when the
    // page is built.
    header->setStyleSheet(
        QStringLiteral("#backupsHeader { background: %1; border-bottom: 1px solid %2; }")
            .arg(colors.background.name(QColor::HexArgb), colors.border.name(QColor::HexArgb)));
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 4, 0, 10);
    headerColumn->setSpacing(10);
    auto* titleRow = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(AppIcon(AppIconKind::backup).pixmap(24, accentOf(this), devicePixelRatioF()));
    titleRow->addWidget(icon);
    auto* title = new AppText(QStringLiteral("Gestión de Backups"), AppTextStyle::title);
    QFont tf = title->font();
    tf.setPixelSize(20);
    tf.setBold(true);
    title->setFont(tf);
    titleRow->addWidget(title, 1);
    headerColumn->addLayout(titleRow);

    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    for (const KindLook& look : kindLooks()) {
        // Copied so that the button's action carries its own kind and does not depend on the loop
        // variable.
        const BackupType kind = look.kind;
        auto* create = new AppButton(
            look.createLabel, [this, kind] { createBackup(kind); }, AppIcon(look.createIcon));
        // Spoken names say what the short labels mean (and differ from the panel's tabs).
        create->setAccessibleName(look.createName);
        // The list gathers the three create buttons and the reconnect button so that _refresh()
        // can disable them together while the view model is loading.
        _headerButtons << create;
    }
    _headerButtons << new AppButton(
        QStringLiteral("Reconectar Google Drive"), [this] { reconnectGoogleDrive(); },
        AppIcon(AppIconKind::link), AppButtonVariant::secondary);
    for (AppButton* b : _headerButtons)
        buttonRow->addWidget(b);
    buttonRow->addStretch(1);
    auto* buttonScroll = new QScrollArea;
    buttonScroll->setFrameShape(QFrame::NoFrame);
    buttonScroll->setWidgetResizable(true);
    buttonScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    buttonScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    buttonScroll->setWidget(buttons);
    // The scroll area does not grow with its content, so its height is taken from the buttons,
    // with 14 pixels more. In a narrow window the row scrolls sideways instead of forcing the page
    // wider.
    buttonScroll->setFixedHeight(buttons->sizeHint().height() + 14);
    headerColumn->addWidget(buttonScroll);
    page->addWidget(header);

    AppInlineMessageOptions so;
    so.tone = AppMessageTone::success;
    so.icon = AppIcon(AppIconKind::checkCircle);
    so.boxed = true;
    so.fontSize = 14;
    so.onDismiss = [this] {
        // The message is cleared in the view model and not in the widget, since _refresh() copies
        // it from there and would bring a merely hidden one back.
        if (_vm) _vm->clearMessages();
    };
    _success = new AppInlineMessage(std::nullopt, so);
    _success->setObjectName(QStringLiteral("backupSuccess"));
    page->addWidget(_success);
    // The copy takes over the box, the font size and the dismiss handler; only the tone and the
    // icon are changed.
    AppInlineMessageOptions eo = so;
    eo.tone = AppMessageTone::error;
    eo.icon = AppIcon(AppIconKind::errorCircle);
    _error = new AppInlineMessage(std::nullopt, eo);
    _error->setObjectName(QStringLiteral("backupError"));
    page->addWidget(_error);

    auto* tabRow = new QHBoxLayout;
    QList<AppSegment> segments;
    for (const KindLook& look : kindLooks())
        segments << AppSegment{int(segments.size()), look.tab};
    _tabs = new AppSegmentedControl(segments, 0, [this](const QVariant& v) { selectTab(v.toInt()); });
    _tabs->setAccessibleName(QStringLiteral("Tipo de backup"));
    tabRow->addWidget(_tabs);
    tabRow->addStretch(1);
    _reload =
        new AppIconButton(AppIcon(AppIconKind::refresh), QStringLiteral("Recargar"), [this] { reload(); });
    tabRow->addWidget(_reload);
    page->addLayout(tabRow);
    auto* reloadKey = new QShortcut(QKeySequence::Refresh, this);
    // The platform's refresh key does the same as the button, so both go through reload().
    connect(reloadKey, &QShortcut::activated, this, &AdminBackupsView::reload);

    // The settle timer: a tab's list loads once its switch has finished.
    _settle = new QTimer(this);
    _settle->setSingleShot(true);
    connect(_settle, &QTimer::timeout, this, [this] {
        Log::line(QStringLiteral("🔄 Cambio de pestaña detectado - nueva pestaña: %1").arg(_tab));
        // _tab is read when the timer fires and not when it was started, so the list loaded
        // belongs to the tab then selected.
        _loadBackupsForTab(_tab);
    });

    auto* bodyHolder = new QWidget;
    // One of three pages is visible at a time: the spinner, the holder of the empty state, or the
    // scrolling rows. _refresh() alone switches between them.
    _body = new QStackedLayout(bodyHolder);
    _loading = new AppLoadingView();
    _body->addWidget(_loading);
    _message = new QWidget;
    // A layout built with a widget as its argument installs itself there, so it needs no variable;
    // _refresh() reaches it through layout().
    new QVBoxLayout(_message);
    _message->layout()->setContentsMargins(0, 0, 0, 0);
    _body->addWidget(_message);
    _scroll = new QScrollArea;
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    auto* listPage = new QWidget;
    _rows = new QVBoxLayout(listPage);
    _rows->setContentsMargins(16, 16, 16, 16);
    _rows->setSpacing(8);
    _scroll->setWidget(listPage);
    _body->addWidget(_scroll);
    page->addWidget(bodyHolder, 1);

    // These two lines stay last: _refresh() uses the buttons, the messages and the three body
    // pages without testing them, so they must exist before the first signal or call.
    if (_vm) connect(_vm, &ViewModel::changed, this, &AdminBackupsView::_refresh);
    _refresh();
}

BackupType AdminBackupsView::selectedKind() const {
    // An index outside the table falls back to the first row, so the result is a kind that has a
    // look.
    return kindLooks().value(_tab, kindLooks().first()).kind;
}

void AdminBackupsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first load waits until the page is shown, so a page that is built but not opened asks
    // for nothing. Hiding and showing it again does not load a second time.
    if (_shownOnce) return;
    _shownOnce = true;
    Log::line(QStringLiteral("🎯 Inicializando vista de backups - pestaña inicial: %1").arg(_tab));
    _loadBackupsForTab(_tab);
}

void AdminBackupsView::selectTab(int index) {
    if (index < 0 || index > 2) return;
    // The control is set before the test for an unchanged tab, so a call from code moves it as a
    // click would.
    _tabs->setSelectedValue(index);
    if (index == _tab) return;
    _tab = index;
    _listKey.clear();
    // Shows at once what the view model already holds for the new kind; fresh data follows when
    // the timer fires.
    _refresh();
    // Starting a running timer again postpones it, so going quickly from the first tab over the
    // second to the third loads the third only. The 50 ms are added to the length of the switch's
    // animation.
    _settle->start(AppMotion::of(this, AppMotion::standardMs) + 50);
}

void AdminBackupsView::_loadBackupsForTab(int index) {
    if (!_vm || index < 0 || index >= kindLooks().size()) return;
    const KindLook& look = kindLooks()[index];
    Log::line(look.loadingLog);
    // Nothing is awaited here: the outcome arrives through the view model's changed signal and is
    // drawn by _refresh().
    startDetached(_vm->loadBackups(look.kind, false), QStringLiteral("carga de backups"));
}

void AdminBackupsView::reload() {
    // Reloading has no settle timer, because no tab is moving; it asks for the selected kind right
    // away.
    if (!_vm) return;
    startDetached(_vm->loadBackups(selectedKind()), QStringLiteral("carga de backups"));
}

QList<AdminBackupsView::MenuEntry> AdminBackupsView::menuEntries() {
    // The order matters beyond the menu's looks: _openMenu() pairs these entries by index with its
    // icons and colours. The second entry opens the details, from which the download is started.
    return {{BackupRowAction::restore, QStringLiteral("restoreBackupAction"), QStringLiteral("Restaurar")},
            {BackupRowAction::details, QStringLiteral("backupDetailsAction"), QStringLiteral("Ver detalles")},
            {BackupRowAction::remove, QStringLiteral("deleteBackupAction"), QStringLiteral("Eliminar")}};
}

QList<QWidget*> AdminBackupsView::rows() const {
    QList<QWidget*> out;
    // The layout also holds a stretch, whose item has no widget and is passed over. isHidden()
    // asks whether a row itself was hidden, so rows are still returned while the page is off
    // screen.
    for (int i = 0; i < _rows->count(); ++i)
        if (QWidget* w = _rows->itemAt(i)->widget(); w && !w->isHidden()) out << w;
    return out;
}

// Looks for the text anywhere in the message, so it is also recognised inside a longer error.
// Other errors, and the absence of one, pass through unchanged. Both the error line and the
// project flow's snack bar use it, so the wording agrees.
std::optional<QString> AdminBackupsView::shownError(const std::optional<QString>& error) {
    // Without the application's Google credentials no Drive step can work:
    // said in the administrator's words, not as the settings a developer sets.
    if (error && error->contains(GoogleDriveBackupService::notConfiguredMessage()))
        return QStringLiteral(
            "Google Drive no está disponible en esta instalación: falta la conexión de la "
            "aplicación con Google. Quien instaló la aplicación puede añadirla; los backups "
            "locales siguen funcionando.");
    return error;
}

// Derives the whole page from the view model and can be run at any time after construction. It
// runs on each changed signal, also for progress reports, so the costly parts are rebuilt only
// when their content differs.
void AdminBackupsView::_refresh() {
    const bool loading = _vm && _vm->isLoading();
    for (AppButton* b : _headerButtons)
        b->setEnabled(!loading);
    _success->setMessage(_vm ? _vm->successMessage() : std::nullopt);
    _error->setMessage(shownError(_vm ? _vm->errorMessage() : std::nullopt));

    const BackupType kind = selectedKind();
    const QList<BackupInfo> list = _vm ? _vm->backupsOf(kind) : QList<BackupInfo>();
    // The spinner appears only when there is nothing to show. A reload over a filled list leaves
    // the rows in place and just disables the header's buttons.
    if (loading && list.isEmpty()) {
        _bodyState = QStringLiteral("loading");
        _emptyTitle.clear();
        // Forgetting the key makes the next list build its rows afresh, even if it equals the one
        // shown before.
        _listKey.clear();
        _body->setCurrentWidget(_loading);
        return;
    }
    if (list.isEmpty()) {
        _bodyState = QStringLiteral("empty");
        const QString title = lookOf(kind).emptyTitle;
        const AppIcon icon(lookOf(kind).icon);
        // Repeated signals with the same empty tab keep the existing widget. It is made again when
        // the title differs or another page was on screen.
        if (_emptyTitle != title || _body->currentWidget() != _message) {
            _emptyTitle = title;
            // Cleared first, or the new empty state would be added beside the old one.
            clearAppLayout(_message->layout());
            _message->layout()->addWidget(new AppEmptyState(icon, title));
        }
        _listKey.clear();
        _body->setCurrentWidget(_message);
        return;
    }
    _bodyState = QStringLiteral("list");
    _emptyTitle.clear();
    // The key stands for what the rows display, starting with the kind. A backup with id "x1" and
    // name "a.json" adds "x1|a.json|" followed by its size and date. Something new shown in a row
    // has to be added here, or a change in it alone would not be drawn.
    QStringList keyParts{QString::number(int(kind))};
    for (const BackupInfo& b : list)
        keyParts << QStringLiteral("%1|%2|%3|%4")
                        .arg(b.id.value_or(QString()), b.name, b.sizeFormatted(), b.formattedDate());
    const QString key = keyParts.join(QChar(0x1e));
    // With an unchanged key the row widgets survive, and with them the open menu, whose parent is
    // a widget inside a row.
    if (key != _listKey) {
        _listKey = key;
        clearAppLayout(_rows);
        for (const BackupInfo& b : list)
            _rows->addWidget(_row(kind, b));
        // Takes up the free height, so that a short list stays at the top.
        _rows->addStretch(1);
    }
    _body->setCurrentWidget(_scroll);
}

// Builds the card for one backup. Its handlers copy the backup, because the list it comes from is
// local to _refresh() while a click may come much later.
QWidget* AdminBackupsView::_row(BackupType kind, const BackupInfo& backup) {
    const AppColors colors = AppColors::of(this);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(12, 10, 8, 10);
    row->setSpacing(12);
    const KindLook& look = lookOf(kind);
    row->addWidget(circleIcon(AppIcon(look.icon), look.tint(colors)));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new AppText(backup.name, AppTextStyle::body);
    QFont nf = name->font();
    nf.setBold(true);
    name->setFont(nf);
    name->setMaximumLines(2);
    texts->addWidget(name);
    const QString size = QStringLiteral("Tamaño: %1").arg(backup.sizeFormatted());
    const QString date = QStringLiteral("Fecha: %1").arg(backup.formattedDate());
    for (const QString& line : {size, date}) {
        auto* t = new AppText(line, AppTextStyle::small);
        t->setColorRole(AppText::secondary());
        texts->addWidget(t);
    }
    // Only a project backup that has a file id gets the Drive mark; the same condition decides the
    // mark in the details dialog.
    const bool onDrive = kind == BackupType::project && backup.id;
    if (onDrive) {
        auto* drive = new AppText(QStringLiteral("📍 Google Drive"), AppTextStyle::small);
        QFont df = drive->font();
        df.setPixelSize(11);
        drive->setFont(df);
        drive->setColorRole(fixedColor(accentOf(this)));
        texts->addWidget(drive);
    }
    row->addLayout(texts, 1);

    auto* menuButton = new AppIconButton(AppIcon(AppIconKind::chevronDown), QStringLiteral("Acciones"));
    menuButton->setAccessibleName(QStringLiteral("Acciones de %1").arg(backup.name));
    menuButton->setObjectName(QStringLiteral("backupMenuButton"));
    QPointer<AdminBackupsView> self(this);
    // Set after construction because the action needs the button itself, as the place under which
    // the menu opens.
    menuButton->setAction([self, menuButton, kind, backup] {
        if (self) self->_openMenu(menuButton, kind, backup);
    });
    row->addWidget(menuButton);

    // A click on the card goes straight to the details, through the same path as the menu's entry.
    auto* card = new AppCard(content, QMargins(), [self, kind, backup] {
        if (self) self->runMenuEntry(kind, backup, BackupRowAction::details);
    });
    card->setObjectName(QStringLiteral("backupRow"));
    // The card is announced as one item, so its spoken name repeats the visible lines, the Drive
    // mark included.
    QString spoken = QStringLiteral("%1, %2, %3").arg(backup.name, size, date);
    if (onDrive) spoken += QStringLiteral(", en Google Drive");
    card->setAccessibleName(spoken);
    card->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu opens from the arrow button, from a context menu request such as a right click, and
    // from the Menu key. The last two use the card as anchor, so the menu appears below the whole
    // row.
    connect(card, &QWidget::customContextMenuRequested, this, [self, card, kind, backup](const QPoint&) {
        if (self) self->_openMenu(card, kind, backup);
    });
    appOnMenuKey(card, [self, card, kind, backup] {
        if (self) self->_openMenu(card, kind, backup);
    });
    return card;
}

void AdminBackupsView::_openMenu(QWidget* anchor, BackupType kind, const BackupInfo& backup) {
    // One menu at a time: the Menu key may also reach the card as the window
    // system's context menu request.
    if (_menu && _menu->isVisible()) return;
    const AppColors colors = AppColors::of(this);
    auto* menu = new QMenu(anchor);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("backupMenu"));
    menu->setAccessibleName(QStringLiteral("Acciones"));
    // One pair for each result of menuEntries(), in the same order. The loop indexes this list
    // without a test, so a new entry there needs a pair here.
    const QList<QPair<AppIconKind, QColor>> looks{{AppIconKind::restore, accentOf(this)},
                                                  {AppIconKind::download, colors.textPrimary},
                                                  {AppIconKind::trash, colors.danger}};
    const QList<MenuEntry> entries = menuEntries();
    QPointer<AdminBackupsView> self(this);
    for (int i = 0; i < entries.size(); ++i) {
        const MenuEntry& entry = entries[i];
        QAction* action =
            menu->addAction(QIcon(AppIcon(looks[i].first).pixmap(16, looks[i].second)), entry.label);
        action->setObjectName(entry.objectName);
        // Copied out of the entry, since the local list of entries is gone by the time the user
        // picks something.
        const BackupRowAction what = entry.action;
        connect(action, &QAction::triggered, this, [self, kind, backup, what] {
            if (self) self->runMenuEntry(kind, backup, what);
        });
    }
    _menu = menu;
    // popup() returns at once, so the action runs later from the event loop. The point (0, height)
    // is the lower left corner of the anchor.
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

void AdminBackupsView::runMenuEntry(BackupType kind, const BackupInfo& backup, BackupRowAction action) {
    QPointer<AdminBackupsView> self(this);
    // Each choice becomes a detached coroutine with its own copy of the backup, so it goes on even
    // if the row it came from is rebuilt.
    switch (action) {
    case BackupRowAction::restore:
        startDetached(_restoreBackup(self, kind, backup), QStringLiteral("restaurar backup"));
        break;
    case BackupRowAction::details:
        startDetached(_showDetails(self, kind, backup), QStringLiteral("detalles de backup"));
        break;
    case BackupRowAction::remove:
        startDetached(_deleteBackup(self, kind, backup), QStringLiteral("eliminar backup"));
        break;
    }
}

void AdminBackupsView::createBackup(BackupType kind) {
    startDetached(_createBackup(QPointer<AdminBackupsView>(this), kind), QStringLiteral("crear backup"));
}

void AdminBackupsView::reconnectGoogleDrive() {
    startDetached(_reconnectGoogleDrive(QPointer<AdminBackupsView>(this)),
                  QStringLiteral("reconectar Drive"));
}

// ---------------------------------------------------------------- dialog helpers

QPointer<AppSheet> AdminBackupsView::_showProgress(const QString& message, const QString& detail,
                                                   bool cancellable) {
    // The content receives the view model, so the sheet follows progress by itself and the flow
    // only has to close it.
    auto* dialog = new AppDialog(QString(), new ProgressContent(message, detail, _vm, cancellable), {});
    dialog->setAccessibleName(message);
    dialog->setObjectName(QStringLiteral("backupProgress"));
    return AppSheet::present(this, dialog, false);
}

void AdminBackupsView::_closeProgress(QPointer<AppSheet>& progress) {
    // An empty pointer is accepted: _deleteBackup() may have shown no sheet, and a sheet may
    // already be gone. Taking the pointer by reference leaves the caller's copy empty too, so
    // closing twice does nothing.
    if (progress) progress->closeWith();
    progress.clear();
}

void AdminBackupsView::_showSnack(const QString& message, bool error, int durationMs) {
    const AppColors colors = AppColors::of(this);
    AppSnackBarOptions o;
    o.message = message;
    o.background = error ? colors.danger : colors.success;
    o.durationMs = durationMs;
    AppSnackBar::show(this, o);
}

// ---------------------------------------------------------------- flows

QCoro::Task<void> AdminBackupsView::_createBackup(QPointer<AdminBackupsView> view, BackupType kind) {
    // The flow asks, creates, and for a project may go round a second time with a folder the user
    // picks. The page and the view model can be destroyed during a wait, so both are tested again
    // afterwards.
    if (!view || !view->_vm) co_return;
    QPointer<BackupViewModel> vm = view->_vm;
    const KindLook& look = lookOf(kind);
    const QString title = look.createTitle;
    const QString question = look.createQuestion;
    const QString label = QStringLiteral("Crear Backup");
    QWidget* context = view;
    const bool yes = co_await AppDialog::confirm(context, label, question, title);
    if (!yes || !view || !vm) co_return;

    const QString progressText = look.createProgress;
    const QString progressDetail = look.createDetail;
    std::optional<QString> folder;
    // Runs at most twice. In the first pass the folder is unset; if the project folder cannot be
    // read, the user picks one and the second pass uses it. A failure in that pass ends the loop,
    // since the folder is then set.
    for (;;) {
        QPointer<AppSheet> progress = view->_showProgress(progressText, progressDetail, true);
        auto run = vm->createBackup(kind, folder);
        // An exception becomes an outcome here, so the sheet below is closed on failure as well.
        const Outcome<void> ran = co_await attempt(std::move(run));
        // Only logged: what the user reads comes from the view model's messages.
        if (!ran.ok()) Log::line(QStringLiteral("❌ Error inesperado en el backup: %1").arg(ran.errorText()));
        // Done before the page is tested, because the sheet has its own guarded pointer and may
        // outlast the page's.
        _closeProgress(progress);
        if (!view || !vm) co_return;
        // Catalogs and users backups tell how they ended in the tab's messages.
        if (kind != BackupType::project) co_return;

        co_await delay(200);
        // The page can disappear during this short pause too, so the test is repeated.
        if (!view || !vm) co_return;
        // Success is looked at first. A project's outcome is told in a snack bar, and the project
        // list is then loaded again so that the new backup appears.
        if (vm->successMessage()) {
            view->_showSnack(*vm->successMessage(), false, 5000);
            co_await vm->loadBackups(BackupType::project);
            co_return;
        }
        const std::optional<QString> error = shownError(vm->errorMessage());
        // With neither a success nor an error text there is nothing to say, and the flow ends
        // silently.
        if (!error || error->isEmpty()) co_return;
        // A project folder that cannot be read is offered to be chosen, once.
        if (vm->errorKind() != BackupFailureKind::projectFolder || folder) {
            // Reached by failures that another folder cannot cure, and by a second failure after
            // one was chosen.
            view->_showSnack(*error, true, 5000);
            co_return;
        }
        co_await delay(100);
        if (!view || !vm) co_return;
        folder = co_await _askProjectFolder(view);
        if (!view || !vm) co_return;
        if (!folder) {
            // The user declined to choose, so the folder error is removed instead of staying in
            // the page's error line.
            vm->clearMessages();
            co_return;
        }
    }
}

QCoro::Task<std::optional<QString>> AdminBackupsView::_askProjectFolder(QPointer<AdminBackupsView> view) {
    // Gives a folder, or no value when the question is refused, the page has gone, no chooser is
    // registered, the chooser fails, or the path is empty. The caller treats these alike and gives
    // up.
    if (!view) co_return std::nullopt;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("permissionDialog"));
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* icon = new QLabel;
    icon->setPixmap(AppIcon(AppIconKind::warningTriangle).pixmap(28, AppColors::of(view).warning));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* text = new AppText(
        QStringLiteral("No se puede acceder al directorio del proyecto por falta de permisos.\n\n"
                       "Por favor, selecciona el directorio del proyecto para otorgar permisos de "
                       "lectura.\n\nEl backup se subirá directamente a Google Drive."),
        AppTextStyle::body);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    content->setMinimumWidth(360);
    const QString label = QStringLiteral("Seleccionar Directorio");
    const QString title = QStringLiteral("Permisos insuficientes");
    QWidget* context = view;
    const bool choose = co_await AppDialog::confirm(context, label, content, title);
    if (!choose || !view) co_return std::nullopt;

    // Looked up at the moment of use and tested, as there may be no chooser registered. The shared
    // pointer keeps it alive while its dialog is open.
    std::shared_ptr<FileSelector> selector = PluginRegistry::instance().get<FileSelector>();
    if (!selector) co_return std::nullopt;
    const QString chooserTitle = QStringLiteral("Selecciona el directorio del proyecto");
    auto ask = selector->chooseDirectory(chooserTitle);
    Outcome<QString> chosen = co_await attempt(std::move(ask));
    if (!chosen.ok()) {
        Log::line(
            QStringLiteral("⚠️ No se pudo abrir el selector de carpetas: %1").arg(chosen.errorText()));
        co_return std::nullopt;
    }
    const QString folder = chosen.take();
    // An empty path counts as no choice, so a returned folder is never an empty string.
    if (folder.isEmpty()) co_return std::nullopt;
    co_return folder;
}

QCoro::Task<void> AdminBackupsView::_reconnectGoogleDrive(QPointer<AdminBackupsView> view) {
    if (!view || !view->_vm) co_return;
    QPointer<BackupViewModel> vm = view->_vm;
    const QString title = QStringLiteral("Reconectar Google Drive");
    const QString message = QStringLiteral("Se olvidará la autorización actual y se abrirá el navegador "
                                           "para que vuelvas a dar permiso a la app en "
                                           "tu cuenta de Google.");
    const QString label = QStringLiteral("Reconectar");
    QWidget* context = view;
    const bool yes = co_await AppDialog::confirm(context, label, message, title);
    if (!yes || !view || !vm) co_return;
    // Read after the question was answered, so it is the tab selected at that moment. No progress
    // sheet is shown here.
    const BackupType kind = view->selectedKind();
    co_await vm->reconnectGoogleDrive(kind);
}

// A catalogs or users backup without its file's id is refused before anything
// is asked; a project backup's actions ask first and say it as their failure.
QCoro::Task<void> AdminBackupsView::_deleteBackup(QPointer<AdminBackupsView> view, BackupType kind,
                                                  BackupInfo backup) {
    if (!view || !view->_vm) co_return;
    QPointer<BackupViewModel> vm = view->_vm;
    const bool project = kind == BackupType::project;
    if (!project && !backup.id) {
        view->_showSnack(QStringLiteral("Error: No se encontró el ID del archivo"), true);
        co_return;
    }
    const KindLook& look = lookOf(kind);
    const QString title = look.deleteTitle;
    // The name is filled into both forms of the question; the project's adds that the step cannot
    // be undone.
    const QString message = look.deleteQuestion.arg(backup.name);
    const QString label = QStringLiteral("Eliminar");
    QWidget* context = view;
    const bool yes = co_await AppDialog::confirm(context, label, message, title, true);
    if (!yes || !view || !vm) co_return;

    // Stays empty for catalogs and users, whose table rows have no text for deleting;
    // _closeProgress() copes with that.
    QPointer<AppSheet> progress;
    if (!look.deleteProgress.isEmpty()) progress = view->_showProgress(look.deleteProgress);
    // A missing id and an exception from the deletion end up in the same variable, so both are
    // reported once, after the sheet is closed.
    std::exception_ptr failure;
    if (!backup.id) {
        failure = std::make_exception_ptr(AppError(QStringLiteral("No se encontró el ID del archivo")));
    } else {
        const QString id = *backup.id;
        auto remove = vm->deleteBackup(id, kind);
        Outcome<void> removed = co_await attempt(std::move(remove));
        // Without an exception this stays null, which the test below reads as no failure.
        failure = removed.failure();
    }
    _closeProgress(progress);
    if (!view || !vm) co_return;
    if (failure) {
        view->_showSnack(QStringLiteral("❌ Error al eliminar el backup: %1").arg(errorText(failure)), true,
                         5000);
        co_return;
    }
    // Catalogs and users deletions are told in the tab's messages.
    if (!project) co_return;
    // Success is told only when there is no error text. If both are set, the error is what the
    // user sees.
    if (!vm->errorMessage() && vm->successMessage())
        view->_showSnack(QStringLiteral("✅ %1").arg(*vm->successMessage()), false, 5000);
    else if (vm->errorMessage())
        view->_showSnack(QStringLiteral("❌ %1").arg(*vm->errorMessage()), true, 5000);
}

QCoro::Task<void> AdminBackupsView::_showDetails(QPointer<AdminBackupsView> view, BackupType kind,
                                                 BackupInfo backup) {
    if (!view || !view->_vm) co_return;
    const bool project = kind == BackupType::project;
    // A project backup without an id may still be looked at; the download that follows from the
    // dialog refuses it.
    if (!project && !backup.id) {
        view->_showSnack(QStringLiteral("❌ Error: No se encontró el ID del archivo"), true);
        co_return;
    }
    const KindLook& look = lookOf(kind);
    QList<QWidget*> lines{
        textLine(QStringLiteral("Fecha: %1").arg(backup.formattedDate()), AppTextStyle::body),
        textLine(QStringLiteral("Tamaño: %1").arg(backup.sizeFormatted()), AppTextStyle::body),
        textLine(look.typeLine, AppTextStyle::body)};
    if (project && backup.id) {
        auto* drive = textLine(QStringLiteral("📍 Google Drive"), AppTextStyle::body);
        // The page's accent is fixed into the label here, because the label has no place in the
        // page from which to take it.
        drive->setColorRole(fixedColor(accentOf(view)));
        lines << drive;
    }
    lines << textLine(look.detailsNote, AppTextStyle::small, 12, true);
    QWidget* content = column(lines);
    const QString label = QStringLiteral("Descargar");
    const QString title = backup.name;
    QWidget* context = view;
    const bool yes = co_await AppDialog::confirm(context, label, content, title);
    if (!yes || !view) co_return;
    // The dialog's confirming button is the download, awaited here so that it belongs to the same
    // detached flow.
    co_await _downloadBackup(view, kind, backup);
}

QCoro::Task<void> AdminBackupsView::_downloadBackup(QPointer<AdminBackupsView> view, BackupType kind,
                                                    BackupInfo backup) {
    if (!view || !view->_vm) co_return;
    QPointer<BackupViewModel> vm = view->_vm;
    // Tested for each kind, since the details dialog lets a project backup without an id come this
    // far.
    if (!backup.id) {
        view->_showSnack(QStringLiteral("❌ Error: No se encontró el ID del archivo"), true);
        co_return;
    }
    const KindLook& look = lookOf(kind);
    // A project backup is its ZIP's bytes; the others, their JSON document.
    const bool zip = kind == BackupType::project;
    // Shown without a cancel button, unlike the sheets for creating a backup or restoring one into
    // the database.
    QPointer<AppSheet> progress = view->_showProgress(look.downloadProgress);
    const QString id = *backup.id;
    auto download = vm->downloadBackup(id, kind);
    Outcome<std::optional<DownloadedBackup>> downloaded = co_await attempt(std::move(download));
    _closeProgress(progress);
    if (!view || !vm) co_return;
    if (!downloaded.ok()) {
        view->_showSnack(QStringLiteral("❌ Error al descargar el backup: %1").arg(downloaded.errorText()),
                         true, 5000);
        co_return;
    }
    const std::optional<DownloadedBackup> result = downloaded.take();
    // For a JSON kind the parsed document is required; for a ZIP a result is enough. A message is
    // shown only if the view model has one.
    if (!result || (!zip && !result->document)) {
        if (vm->errorMessage()) view->_showSnack(QStringLiteral("❌ %1").arg(*vm->errorMessage()), true, 5000);
        co_return;
    }
    // The JSON file is written from the parsed document, so its layout is the serializer's and
    // need not match the received text byte for byte.
    const QByteArray bytes = zip ? result->bytes : json::serialize(json::Value(*result->document));
    const QString suggested = backup.name.isEmpty() ? look.defaultFileName : backup.name;
    const std::optional<QString> path = co_await _saveBackupFile(view, suggested, bytes, zip);
    // No path means that the user cancelled or that the failure has already been shown by
    // _saveBackupFile(), so nothing is added here.
    if (!view || !path) co_return;
    if (!zip) view->_showSnack(QStringLiteral("✅ Backup descargado correctamente"), false, 3000);
    // The same flag makes the dialog offer sharing, so that button appears for the project's ZIP
    // and not for JSON files.
    co_await _showSaved(view, *path, zip);
}

QCoro::Task<void> AdminBackupsView::_restoreBackup(QPointer<AdminBackupsView> view, BackupType kind,
                                                   BackupInfo backup) {
    if (!view || !view->_vm) co_return;
    QPointer<BackupViewModel> vm = view->_vm;
    // A project is restored by hand: its backup is downloaded, saved where the
    // user says and explained; the others are restored into the database.
    const bool project = kind == BackupType::project;
    if (!project && !backup.id) {
        view->_showSnack(QStringLiteral("Error: No se encontró el ID del archivo"), true);
        co_return;
    }
    const KindLook& look = lookOf(kind);
    const QString title = look.restoreTitle;
    const QString label = QStringLiteral("Restaurar");
    QWidget* context = view;
    bool yes = false;
    // An empty warning selects the plain question, used for the project; the other kinds get a
    // content widget with the named backup and the warning below it.
    if (look.restoreWarning.isEmpty()) {
        const QString question = look.restoreQuestion;
        yes = co_await AppDialog::confirm(context, label, question, title, true);
    } else {
        auto* warning = textLine(look.restoreWarning, AppTextStyle::small);
        warning->setColorRole([](const AppColors& c) { return c.warning; });
        QWidget* content =
            column({textLine(look.restoreQuestion.arg(backup.name), AppTextStyle::body), warning});
        yes = co_await AppDialog::confirm(context, label, content, title);
    }
    if (!yes || !view || !vm) co_return;

    // The project's step is only a download and has no cancel button; restoring into the database
    // can be cancelled.
    QPointer<AppSheet> progress = view->_showProgress(look.restoreProgress, QString(), !project);
    std::optional<DownloadedBackup> downloaded;
    std::exception_ptr failure;
    if (!backup.id) {
        failure = std::make_exception_ptr(AppError(QStringLiteral("No se encontró el ID del archivo")));
    } else if (project) {
        const QString id = *backup.id;
        auto download = vm->downloadBackup(id, kind);
        Outcome<std::optional<DownloadedBackup>> done = co_await attempt(std::move(download));
        // A download can end without an exception and still bring no value; that case is caught
        // further down, together with empty bytes.
        if (done.ok())
            downloaded = done.take();
        else
            failure = done.failure();
    } else {
        const QString id = *backup.id;
        auto restore = vm->restoreBackup(kind, id);
        Outcome<void> done = co_await attempt(std::move(restore));
        failure = done.failure();
    }
    _closeProgress(progress);
    if (!view || !vm) co_return;
    // Covers a missing id and exceptions from either branch. It is tested after the sheet is
    // closed, so the snack bar is not shown while the sheet is still up.
    if (failure) {
        const QString text = project ? QStringLiteral("❌ Error al restaurar el backup: %1")
                                     : QStringLiteral("Error al restaurar backup: %1");
        view->_showSnack(text.arg(errorText(failure)), true, 5000);
        co_return;
    }
    if (!project) {
        if (vm->successMessage()) view->_showSnack(*vm->successMessage(), false, 5000);
        // Loaded again after a restore, whether or not a success message was left.
        co_await vm->loadBackups(kind, false);
        co_return;
    }

    if (!downloaded || downloaded->bytes.isEmpty()) {
        view->_showSnack(QStringLiteral("❌ Error: No se pudo descargar el backup"), true, 5000);
        co_return;
    }
    // The instructions speak of the ZIP: it is saved first, where the user says.
    const QString suggested = backup.name.isEmpty() ? look.defaultFileName : backup.name;
    const QByteArray bytes = downloaded->bytes;
    const std::optional<QString> path = co_await _saveBackupFile(view, suggested, bytes, true);
    // Without a saved file the instructions are not shown, because they name the place where the
    // ZIP lies.
    if (!view || !path) co_return;
    auto* warning = textLine(
        QStringLiteral(
            "⚠️ Asegúrate de hacer una copia de seguridad del proyecto actual antes de restaurar."),
        AppTextStyle::small, 0, true);
    warning->setColorRole([](const AppColors& c) { return c.warning; });
    QWidget* content = column(
        {textLine(QStringLiteral("✅ El backup se ha descargado correctamente."), AppTextStyle::body, 0, false,
                  true),
         textLine(QStringLiteral("Archivo guardado en:\n%1").arg(*path), AppTextStyle::small),
         textLine(QStringLiteral("Para restaurar el proyecto:"), AppTextStyle::body),
         textLine(QStringLiteral("1. Extrae el contenido del archivo ZIP"), AppTextStyle::body),
         textLine(QStringLiteral("2. Copia los archivos a la ubicación del proyecto"), AppTextStyle::body),
         textLine(QStringLiteral("3. Reemplaza los archivos existentes si es necesario"), AppTextStyle::body),
         warning});
    const QString infoTitle = QStringLiteral("Backup descargado");
    const QString close = QStringLiteral("Entendido");
    QWidget* infoContext = view;
    // The dialog only informs: the extracting and copying are left to the user, and the flow ends
    // when it closes.
    co_await showInfo(infoContext, content, infoTitle, close);
}

QCoro::Task<std::optional<QString>> AdminBackupsView::_saveBackupFile(QPointer<AdminBackupsView> view,
                                                                      QString suggestedName, QByteArray bytes,
                                                                      bool zip) {

    // Asks where to save, completes the extension and writes the bytes. It gives the final path,
    // or no value after telling the user of a failure; a cancelled panel ends it without a
    // message.
    if (!view) co_return std::nullopt;
    std::shared_ptr<FileSelector> selector = PluginRegistry::instance().get<FileSelector>();
    if (!selector) {
        view->_showSnack(
            QString::fromUtf8("❌ Error al guardar el archivo: no hay panel de guardado disponible"), true,
            5000);
        co_return std::nullopt;
    }
    const QString title = savePanelTitle();
    const QStringList filters{zip ? QString::fromUtf8("Archivo ZIP (*.zip)")
                                  : QString::fromUtf8("JSON (*.json)")};
    QString path;
    std::exception_ptr failure;
    auto ask = selector->saveFile(title, suggestedName, filters);
    // The exception is only stored in the handler, so that the page can be tested before anything
    // is shown on it.
    try {
        path = co_await std::move(ask);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!view) co_return std::nullopt;
    if (failure) {
        view->_showSnack(QString::fromUtf8("❌ Error al guardar el archivo: %1").arg(errorText(failure)), true,
                         5000);
        co_return std::nullopt;
    }
    if (path.isEmpty()) co_return std::nullopt;
    // The comparison ignores case: "copia" becomes "copia.zip", while "copia.ZIP" is kept. The
    // returned path has the extension, so later dialogs show the real file name.
    const QString extension = zip ? QString::fromUtf8(".zip") : QString::fromUtf8(".json");
    if (!path.endsWith(extension, Qt::CaseInsensitive)) path += extension;

    // Large ZIPs are written away from the UI thread.
    QFuture<QString> writing = QtConcurrent::run([path, bytes]() -> QString {
        QString error;
        // An empty string means success, so a failure without a text is turned into "?" to remain
        // a failure. The path and the bytes are captured by value, and the worker touches neither
        // the page nor the coroutine's variables.
        return writeFile(path, bytes, &error) ? QString() : (error.isEmpty() ? QStringLiteral("?") : error);
    });
    const QString writeError = co_await writing;
    // If the page went away during the writing, the file stays on disk but nothing more is shown.
    if (!view) co_return std::nullopt;
    if (!writeError.isEmpty()) {
        view->_showSnack(QString::fromUtf8("❌ Error al guardar el archivo: %1").arg(writeError), true, 5000);
        co_return std::nullopt;
    }
    Log::line(QString::fromUtf8("💾 Backup guardado en: %1").arg(path));
    co_return path;
}

QCoro::Task<void> AdminBackupsView::_showSaved(QPointer<AdminBackupsView> view, QString path,
                                               bool shareable) {
    if (!view) co_return;
    // The path is copied into the builder and again into the button's action, because the action
    // runs on a later click.
    std::function<QWidget*()> builder = [path, shareable]() -> QWidget* {
        auto* text = textLine(QStringLiteral("Archivo guardado en:\n%1").arg(path), AppTextStyle::body);
        QWidget* content = column({text});
        QList<AppDialogAction> actions;
        // Added before the accept action, so the buttons can be reached as first and last. Without
        // sharing there is one button, and last() still finds it.
        if (shareable) actions << AppDialogAction{QStringLiteral("Compartir")};
        AppDialogAction accept;
        accept.label = QStringLiteral("Aceptar");
        accept.primary = true;
        actions << accept;
        auto* dialog = new AppDialog(QStringLiteral("Descarga completada"), content, actions, true);
        QPointer<AppDialog> guard(dialog);
        if (shareable)
            dialog->actionButtons().first()->setAction([guard, path] {
                // The part after the last slash: "/tmp/backup.zip" gives "backup.zip".
                const QString name = path.section(QLatin1Char('/'), -1);
                Log::line(QStringLiteral("📤 Compartir archivo: %1").arg(name));
                std::shared_ptr<ShareSheet> sheet = PluginRegistry::instance().get<ShareSheet>();
                // A missing share sheet and one that reports failure are treated alike: the fact
                // is logged, and the dialog closes in either case.
                if (!sheet || !sheet->shareFiles({path}))
                    Log::line(QStringLiteral("⚠️ No se pudo compartir el archivo: %1").arg(path));
                if (guard) guard->closeDialog(true);
            });
        dialog->actionButtons().last()->setAction([guard] {
            if (guard) guard->closeDialog(true);
        });
        return dialog;
    };
    QWidget* context = view;
    co_await showAppDialog(context, builder, true);
}
