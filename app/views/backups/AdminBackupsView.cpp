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

const QColor kBlue(0x0a, 0x84, 0xff);

BackupType kindOfTab(int index) {
    return index == 0 ? BackupType::catalogs : index == 1 ? BackupType::users : BackupType::project;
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
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = color;
        fill.setAlphaF(0.15);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(QRectF(0, 0, size, size));
        icon.paint(p, QRectF(10, 10, 20, 20), color);
    }
    label->setPixmap(pm);
    return label;
}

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
    return [c](const AppColors&) { return c; };
}

QWidget* column(const QList<QWidget*>& lines) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    for (QWidget* line : lines)
        v->addWidget(line);
    v->addStretch(1);
    w->setMinimumWidth(320);
    return w;
}

QCoro::Task<void> delay(int ms) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    QTimer::singleShot(ms, [promise]() { promise->finish(); });
    co_await future;
}

// An information dialog: `content` and one primary action that closes it.
QCoro::Task<void> showInfo(QWidget* context, QWidget* content, QString title, QString closeLabel) {
    std::function<QWidget*()> builder = [content, title, closeLabel]() -> QWidget* {
        AppDialogAction close;
        close.label = closeLabel;
        close.primary = true;
        auto* dialog = new AppDialog(title, content, {close}, true);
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
        const std::optional<BackupProgress> p = _vm ? _vm->progress() : std::nullopt;
        _bar->setVisible(bool(p));
        _stage->setVisible(p && !p->text.isEmpty());
        if (p) {
            if (p->total > 0) {
                _bar->setRange(0, 1000);
                _bar->setValue(int(qBound(qint64(0), p->done * 1000 / p->total, qint64(1000))));
            } else {
                _bar->setRange(0, 0); // busy
            }
            _stage->setText(p->text);
        }
        if (_cancel && _cancel->isEnabled()) _cancel->setVisible(_cancellable && _vm && _vm->canCancel());
    }

private:
    QPointer<BackupViewModel> _vm;
    bool _cancellable;
    QProgressBar* _bar = nullptr;
    AppText* _stage = nullptr;
    AppButton* _cancel = nullptr;
};

bool writeFile(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        *error = file.errorString();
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
    _headerButtons << new AppButton(
        QStringLiteral("Catálogos"), [this] { createBackup(BackupType::catalogs); },
        AppIcon(AppIconKind::add));
    _headerButtons << new AppButton(
        QStringLiteral("Usuarios"), [this] { createBackup(BackupType::users); }, AppIcon(AppIconKind::add));
    _headerButtons << new AppButton(
        QStringLiteral("Proyecto"), [this] { createBackup(BackupType::project); },
        AppIcon(AppIconKind::folderCopy));
    _headerButtons << new AppButton(
        QStringLiteral("Reconectar Google Drive"), [this] { reconnectGoogleDrive(); },
        AppIcon(AppIconKind::link), AppButtonVariant::secondary);
    // Spoken names say what the short labels mean (and differ from the panel's tabs).
    _headerButtons[0]->setAccessibleName(QStringLiteral("Crear backup de catálogos"));
    _headerButtons[1]->setAccessibleName(QStringLiteral("Crear backup de usuarios"));
    _headerButtons[2]->setAccessibleName(QStringLiteral("Crear backup del proyecto"));
    for (AppButton* b : _headerButtons)
        buttonRow->addWidget(b);
    buttonRow->addStretch(1);
    auto* buttonScroll = new QScrollArea;
    buttonScroll->setFrameShape(QFrame::NoFrame);
    buttonScroll->setWidgetResizable(true);
    buttonScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    buttonScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    buttonScroll->setWidget(buttons);
    buttonScroll->setFixedHeight(buttons->sizeHint().height() + 14);
    headerColumn->addWidget(buttonScroll);
    page->addWidget(header);

    AppInlineMessageOptions so;
    so.tone = AppMessageTone::success;
    so.icon = AppIcon(AppIconKind::checkCircle);
    so.boxed = true;
    so.fontSize = 14;
    so.onDismiss = [this] {
        if (_vm) _vm->clearMessages();
    };
    _success = new AppInlineMessage(std::nullopt, so);
    _success->setObjectName(QStringLiteral("backupSuccess"));
    page->addWidget(_success);
    AppInlineMessageOptions eo = so;
    eo.tone = AppMessageTone::error;
    eo.icon = AppIcon(AppIconKind::errorCircle);
    _error = new AppInlineMessage(std::nullopt, eo);
    _error->setObjectName(QStringLiteral("backupError"));
    page->addWidget(_error);

    auto* tabRow = new QHBoxLayout;
    _tabs = new AppSegmentedControl({AppSegment{0, QStringLiteral("Backups de Catálogos")},
                                     AppSegment{1, QStringLiteral("Backups de Usuarios")},
                                     AppSegment{2, QStringLiteral("Backups del Proyecto")}},
                                    0, [this](const QVariant& v) { selectTab(v.toInt()); });
    _tabs->setAccessibleName(QStringLiteral("Tipo de backup"));
    tabRow->addWidget(_tabs);
    tabRow->addStretch(1);
    _reload =
        new AppIconButton(AppIcon(AppIconKind::refresh), QStringLiteral("Recargar"), [this] { reload(); });
    tabRow->addWidget(_reload);
    page->addLayout(tabRow);
    auto* reloadKey = new QShortcut(QKeySequence::Refresh, this);
    connect(reloadKey, &QShortcut::activated, this, &AdminBackupsView::reload);

    // The settle timer: a tab's list loads once its switch has finished.
    _settle = new QTimer(this);
    _settle->setSingleShot(true);
    connect(_settle, &QTimer::timeout, this, [this] {
        Log::line(QStringLiteral("🔄 Cambio de pestaña detectado - nueva pestaña: %1").arg(_tab));
        _loadBackupsForTab(_tab);
    });

    auto* bodyHolder = new QWidget;
    _body = new QStackedLayout(bodyHolder);
    _loading = new AppLoadingView();
    _body->addWidget(_loading);
    _message = new QWidget;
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

    if (_vm) connect(_vm, &ViewModel::changed, this, &AdminBackupsView::_refresh);
    _refresh();
}

BackupType AdminBackupsView::selectedKind() const {
    return kindOfTab(_tab);
}

void AdminBackupsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_shownOnce) return;
    _shownOnce = true;
    Log::line(QStringLiteral("🎯 Inicializando vista de backups - pestaña inicial: %1").arg(_tab));
    _loadBackupsForTab(_tab);
}

void AdminBackupsView::selectTab(int index) {
    if (index < 0 || index > 2) return;
    _tabs->setSelectedValue(index);
    if (index == _tab) return;
    _tab = index;
    _listKey.clear();
    _refresh();
    _settle->start(AppMotion::of(this, AppMotion::standardMs) + 50);
}

void AdminBackupsView::_loadBackupsForTab(int index) {
    if (!_vm) return;
    switch (index) {
    case 0:
        Log::line(QStringLiteral("📂 Cargando backups de catálogos desde Google Drive"));
        startDetached(_vm->loadBackups(BackupType::catalogs, false), QStringLiteral("carga de backups"));
        break;
    case 1:
        Log::line(QStringLiteral("👥 Cargando backups de usuarios desde Google Drive"));
        startDetached(_vm->loadBackups(BackupType::users, false), QStringLiteral("carga de backups"));
        break;
    default:
        Log::line(QStringLiteral("📁 Cargando backups del proyecto desde Google Drive"));
        startDetached(_vm->loadBackups(BackupType::project), QStringLiteral("carga de backups"));
        break;
    }
}

void AdminBackupsView::reload() {
    if (!_vm) return;
    startDetached(_vm->loadBackups(selectedKind()), QStringLiteral("carga de backups"));
}

QList<AdminBackupsView::MenuEntry> AdminBackupsView::menuEntries() {
    return {{BackupRowAction::restore, QStringLiteral("restoreBackupAction"), QStringLiteral("Restaurar")},
            {BackupRowAction::details, QStringLiteral("backupDetailsAction"), QStringLiteral("Ver detalles")},
            {BackupRowAction::remove, QStringLiteral("deleteBackupAction"), QStringLiteral("Eliminar")}};
}

QList<QWidget*> AdminBackupsView::rows() const {
    QList<QWidget*> out;
    for (int i = 0; i < _rows->count(); ++i)
        if (QWidget* w = _rows->itemAt(i)->widget(); w && !w->isHidden()) out << w;
    return out;
}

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

void AdminBackupsView::_refresh() {
    const bool loading = _vm && _vm->isLoading();
    for (AppButton* b : _headerButtons)
        b->setEnabled(!loading);
    _success->setMessage(_vm ? _vm->successMessage() : std::nullopt);
    _error->setMessage(shownError(_vm ? _vm->errorMessage() : std::nullopt));

    const BackupType kind = selectedKind();
    const QList<BackupInfo> list = _vm ? _vm->backupsOf(kind) : QList<BackupInfo>();
    if (loading && list.isEmpty()) {
        _bodyState = QStringLiteral("loading");
        _emptyTitle.clear();
        _listKey.clear();
        _body->setCurrentWidget(_loading);
        return;
    }
    if (list.isEmpty()) {
        _bodyState = QStringLiteral("empty");
        QString title;
        AppIcon icon;
        switch (kind) {
        case BackupType::users:
            title = QStringLiteral("No hay backups de usuarios");
            icon = AppIcon(AppIconKind::people);
            break;
        case BackupType::catalogs:
            title = QStringLiteral("No hay backups de catálogos");
            icon = AppIcon(AppIconKind::books);
            break;
        case BackupType::project:
            title = QStringLiteral("No hay backups del proyecto");
            icon = AppIcon(AppIconKind::folderCopy);
            break;
        }
        if (_emptyTitle != title || _body->currentWidget() != _message) {
            _emptyTitle = title;
            clearAppLayout(_message->layout());
            _message->layout()->addWidget(new AppEmptyState(icon, title));
        }
        _listKey.clear();
        _body->setCurrentWidget(_message);
        return;
    }
    _bodyState = QStringLiteral("list");
    _emptyTitle.clear();
    QStringList keyParts{QString::number(int(kind))};
    for (const BackupInfo& b : list)
        keyParts << QStringLiteral("%1|%2|%3|%4")
                        .arg(b.id.value_or(QString()), b.name, b.sizeFormatted(), b.formattedDate());
    const QString key = keyParts.join(QChar(0x1e));
    if (key != _listKey) {
        _listKey = key;
        clearAppLayout(_rows);
        for (const BackupInfo& b : list)
            _rows->addWidget(_row(kind, b));
        _rows->addStretch(1);
    }
    _body->setCurrentWidget(_scroll);
}

QWidget* AdminBackupsView::_row(BackupType kind, const BackupInfo& backup) {
    const AppColors colors = AppColors::of(this);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(12, 10, 8, 10);
    row->setSpacing(12);
    switch (kind) {
    case BackupType::catalogs:
        row->addWidget(circleIcon(AppIcon(AppIconKind::books), kBlue));
        break;
    case BackupType::users:
        row->addWidget(circleIcon(AppIcon(AppIconKind::people), colors.success));
        break;
    case BackupType::project:
        row->addWidget(circleIcon(AppIcon(AppIconKind::folderCopy), colors.warning));
        break;
    }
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
    menuButton->setAction([self, menuButton, kind, backup] {
        if (self) self->_openMenu(menuButton, kind, backup);
    });
    row->addWidget(menuButton);

    auto* card = new AppCard(content, QMargins(), [self, kind, backup] {
        if (self) self->runMenuEntry(kind, backup, BackupRowAction::details);
    });
    card->setObjectName(QStringLiteral("backupRow"));
    QString spoken = QStringLiteral("%1, %2, %3").arg(backup.name, size, date);
    if (onDrive) spoken += QStringLiteral(", en Google Drive");
    card->setAccessibleName(spoken);
    card->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(card, &QWidget::customContextMenuRequested, this, [self, card, kind, backup](const QPoint&) {
        if (self) self->_openMenu(card, kind, backup);
    });
    return card;
}

void AdminBackupsView::_openMenu(QWidget* anchor, BackupType kind, const BackupInfo& backup) {
    const AppColors colors = AppColors::of(this);
    QMenu menu(anchor);
    menu.setAccessibleName(QStringLiteral("Acciones"));
    const QList<QPair<AppIconKind, QColor>> looks{{AppIconKind::restore, accentOf(this)},
                                                  {AppIconKind::download, colors.textPrimary},
                                                  {AppIconKind::trash, colors.danger}};
    const QList<MenuEntry> entries = menuEntries();
    QPointer<AdminBackupsView> self(this);
    for (int i = 0; i < entries.size(); ++i) {
        const MenuEntry& entry = entries[i];
        QAction* action =
            menu.addAction(QIcon(AppIcon(looks[i].first).pixmap(16, looks[i].second)), entry.label);
        action->setObjectName(entry.objectName);
        const BackupRowAction what = entry.action;
        connect(action, &QAction::triggered, this, [self, kind, backup, what] {
            if (self) self->runMenuEntry(kind, backup, what);
        });
    }
    menu.exec(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

void AdminBackupsView::runMenuEntry(BackupType kind, const BackupInfo& backup, BackupRowAction action) {
    QPointer<AdminBackupsView> self(this);
    const bool project = kind == BackupType::project;
    switch (action) {
    case BackupRowAction::restore:
        startDetached(project ? _restoreProjectBackup(self, backup) : _restoreBackup(self, kind, backup),
                      QStringLiteral("restaurar backup"));
        break;
    case BackupRowAction::details:
        startDetached(project ? _viewProjectBackupDetails(self, backup) : _downloadBackup(self, kind, backup),
                      QStringLiteral("detalles de backup"));
        break;
    case BackupRowAction::remove:
        startDetached(project ? _deleteProjectBackup(self, backup) : _deleteBackup(self, kind, backup),
                      QStringLiteral("eliminar backup"));
        break;
    }
}

void AdminBackupsView::createBackup(BackupType kind) {
    if (kind == BackupType::project)
        startDetached(_createProjectBackup(QPointer<AdminBackupsView>(this)),
                      QStringLiteral("backup del proyecto"));
    else
        startDetached(_createBackup(QPointer<AdminBackupsView>(this), kind), QStringLiteral("crear backup"));
}

void AdminBackupsView::reconnectGoogleDrive() {
    startDetached(_reconnectGoogleDrive(QPointer<AdminBackupsView>(this)),
                  QStringLiteral("reconectar Drive"));
}

// ---------------------------------------------------------------- dialog helpers

QPointer<AppSheet> AdminBackupsView::_showProgress(const QString& message, const QString& detail,
                                                   bool cancellable) {
    auto* dialog = new AppDialog(QString(), new ProgressContent(message, detail, _vm, cancellable), {});
    dialog->setAccessibleName(message);
    dialog->setObjectName(QStringLiteral("backupProgress"));
    return AppSheet::present(this, dialog, false);
}

void AdminBackupsView::_closeProgress(QPointer<AppSheet>& progress) {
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
    if (!view || !view->_vm) co_return;
    QPointer<BackupViewModel> vm = view->_vm;
    const bool catalogs = kind == BackupType::catalogs;
    const QString title = catalogs ? QString::fromUtf8("Crear backup de catálogos")
                                   : QString::fromUtf8("Crear backup de usuarios");
    const QString message =
        catalogs ? QString::fromUtf8("¿Estás seguro de que deseas crear un backup de todos los catálogos?")
                 : QString::fromUtf8("¿Estás seguro de que deseas crear un backup de todos los usuarios?");
    const QString label = QString::fromUtf8("Crear Backup");
    QWidget* context = view;
    const bool yes = co_await AppDialog::confirm(context, label, message, title);
    if (!yes || !view || !vm) co_return;
    const QString progressText = catalogs ? QString::fromUtf8("Creando backup de catálogos...")
                                          : QString::fromUtf8("Creando backup de usuarios...");
    QPointer<AppSheet> progress = view->_showProgress(progressText, QString(), true);
    if (catalogs)
        co_await vm->createCatalogBackup();
    else
        co_await vm->createUserBackup();
    _closeProgress(progress);
}

QCoro::Task<void> AdminBackupsView::_createProjectBackup(QPointer<AdminBackupsView> view) {
    if (!view || !view->_vm) co_return;
    QPointer<BackupViewModel> vm = view->_vm;
    const QString title = QString::fromUtf8("Crear backup del proyecto");
    const QString message = QString::fromUtf8(
        "¿Estás seguro de que deseas crear un backup completo del proyecto? Esto puede tardar varios minutos "
        "dependiendo del tamaño del proyecto.");
    const QString label = QString::fromUtf8("Crear Backup");
    QWidget* context = view;
    const bool yes = co_await AppDialog::confirm(context, label, message, title);
    if (!yes || !view || !vm) co_return;

    const QString progressText = QString::fromUtf8("Creando backup del proyecto...");
    const QString progressDetail = QString::fromUtf8("Esto puede tardar varios minutos");
    QPointer<AppSheet> progress = view->_showProgress(progressText, progressDetail, true);
    auto run = vm->createProjectBackup();
    try {
        co_await std::move(run);
    } catch (const std::exception& e) {
        Log::line(QString::fromUtf8("❌ Error inesperado en el backup del proyecto: %1").arg(errorText(e)));
    }
    _closeProgress(progress);
    co_await delay(200);
    if (!view || !vm) co_return;

    if (vm->successMessage()) {
        view->_showSnack(*vm->successMessage(), false, 5000);
        co_await vm->loadBackups(BackupType::project);
        co_return;
    }
    const QString error = vm->errorMessage().value_or(QString());
    if (error.isEmpty()) co_return;
    if (vm->errorKind() != BackupFailureKind::projectFolder) {
        view->_showSnack(error, true, 5000);
        co_return;
    }

    co_await delay(100);
    if (!view || !vm) co_return;
    std::function<QWidget*()> builder = []() -> QWidget* {
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        auto* icon = new QLabel;
        icon->setPixmap(AppIcon(AppIconKind::warningTriangle).pixmap(28, AppColors::of(content).warning));
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* text = new AppText(
            QString::fromUtf8("No se puede acceder al directorio del proyecto por falta de permisos.\n\n"
                              "Por favor, selecciona el directorio del proyecto para otorgar permisos de "
                              "lectura.\n\nEl backup se subirá directamente a Google Drive."),
            AppTextStyle::body);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        content->setMinimumWidth(360);
        AppDialogAction cancel;
        cancel.label = QString::fromUtf8("Cancelar");
        AppDialogAction choose;
        choose.label = QString::fromUtf8("Seleccionar Directorio");
        choose.primary = true;
        auto* dialog = new AppDialog(QString::fromUtf8("Permisos insuficientes"), content, {cancel, choose});
        dialog->setObjectName(QString::fromUtf8("permissionDialog"));
        QPointer<AppDialog> guard(dialog);
        dialog->actionButtons().at(0)->setAction([guard] {
            if (guard) guard->closeDialog(false);
        });
        dialog->actionButtons().at(1)->setAction([guard] {
            if (guard) guard->closeDialog(true);
        });
        return dialog;
    };
    QWidget* dialogContext = view;
    const QVariant answer = co_await showAppDialog(dialogContext, builder, false);
    if (!view || !vm) co_return;
    if (!answer.toBool()) {
        vm->clearMessages();
        co_return;
    }
    std::shared_ptr<FileSelector> selector = PluginRegistry::instance().get<FileSelector>();
    QString folder;
    if (selector) {
        const QString chooserTitle = QString::fromUtf8("Selecciona el directorio del proyecto");
        auto choose = selector->chooseDirectory(chooserTitle);
        try {
            folder = co_await std::move(choose);
        } catch (const std::exception& e) {
            Log::line(
                QString::fromUtf8("⚠️ No se pudo abrir el selector de carpetas: %1").arg(errorText(e)));
        }
    }
    if (!view || !vm) co_return;
    if (folder.isEmpty()) {
        vm->clearMessages();
        co_return;
    }
    progress = view->_showProgress(progressText, progressDetail, true);
    std::optional<QString> chosen = folder;
    auto again = vm->createProjectBackup(chosen);
    try {
        co_await std::move(again);
    } catch (const std::exception& e) {
        Log::line(QString::fromUtf8("❌ Error inesperado en el backup del proyecto: %1").arg(errorText(e)));
    }
    _closeProgress(progress);
    if (!view || !vm) co_return;
    if (vm->successMessage()) {
        view->_showSnack(*vm->successMessage(), false, 5000);
        co_await vm->loadBackups(BackupType::project);
    } else if (vm->errorMessage()) {
        view->_showSnack(shownError(vm->errorMessage()).value_or(QString()), true, 5000);
    }
}

QCoro::Task<void> AdminBackupsView::_reconnectGoogleDrive(QPointer<AdminBackupsView> view) {
    if (!view || !view->_vm) co_return;
    QPointer<BackupViewModel> vm = view->_vm;
    const QString title = QString::fromUtf8("Reconectar Google Drive");
    const QString message = QString::fromUtf8("Se olvidará la autorización actual y se abrirá el navegador "
                                              "para que vuelvas a dar permiso a la app en "
                                              "tu cuenta de Google.");
    const QString label = QString::fromUtf8("Reconectar");
    QWidget* context = view;
    const bool yes = co_await AppDialog::confirm(context, label, message, title);
    if (!yes || !view || !vm) co_return;
    const BackupType kind = view->selectedKind();
    co_await vm->reconnectGoogleDrive(kind);
}

QCoro::Task<void> AdminBackupsView::_deleteBackup(QPointer<AdminBackupsView> view, BackupType kind,
                                                  BackupInfo backup) {
    if (!view || !view->_vm) co_return;
    QPointer<BackupViewModel> vm = view->_vm;
    if (!backup.id) {
        view->_showSnack(QString::fromUtf8("Error: No se encontró el ID del archivo"), true);
        co_return;
    }
    const QString title = QString::fromUtf8("Eliminar backup");
    const QString message =
        QString::fromUtf8("¿Estás seguro de que deseas eliminar el backup \"%1\"?").arg(backup.name);
    const QString label = QString::fromUtf8("Eliminar");
    QWidget* context = view;
    const bool yes = co_await AppDialog::confirm(context, label, message, title, true);
    if (!yes || !view || !vm) co_return;
    const QString id = *backup.id;
    co_await vm->deleteBackup(id, kind);
}

QCoro::Task<void> AdminBackupsView::_downloadBackup(QPointer<AdminBackupsView> view, BackupType kind,
                                                    BackupInfo backup) {
    if (!view || !view->_vm) co_return;
    QPointer<BackupViewModel> vm = view->_vm;
    if (!backup.id) {
        view->_showSnack(QString::fromUtf8("❌ Error: No se encontró el ID del archivo"), true);
        co_return;
    }
    auto* typeLine = textLine(kind == BackupType::catalogs ? QString::fromUtf8("Tipo: Catálogos")
                                                           : QString::fromUtf8("Tipo: Usuarios"),
                              AppTextStyle::body);
    auto* note = textLine(QString::fromUtf8("Este backup contiene datos en formato JSON."),
                          AppTextStyle::small, 12, true);
    QWidget* content =
        column({textLine(QString::fromUtf8("Fecha: %1").arg(backup.formattedDate()), AppTextStyle::body),
                textLine(QString::fromUtf8("Tamaño: %1").arg(backup.sizeFormatted()), AppTextStyle::body),
                typeLine, note});
    const QString label = QString::fromUtf8("Descargar");
    const QString title = backup.name;
    QWidget* context = view;
    const bool yes = co_await AppDialog::confirm(context, label, content, title);
    if (!yes || !view || !vm) co_return;

    const QString progressText = QString::fromUtf8("Descargando backup...");
    QPointer<AppSheet> progress = view->_showProgress(progressText);
    const QString id = *backup.id;
    auto download = vm->downloadBackup(id, kind);
    Outcome<std::optional<DownloadedBackup>> downloaded = co_await attempt(std::move(download));
    _closeProgress(progress);
    if (!view || !vm) co_return;
    if (!downloaded.ok()) {
        view->_showSnack(QString::fromUtf8("❌ Error al descargar el backup: %1").arg(downloaded.errorText()),
                         true, 5000);
        co_return;
    }
    const std::optional<DownloadedBackup> result = downloaded.take();
    if (!result || !result->document) {
        if (vm->errorMessage())
            view->_showSnack(QString::fromUtf8("❌ %1").arg(*vm->errorMessage()), true, 5000);
        co_return;
    }
    const QByteArray bytes = json::serialize(json::Value(*result->document));
    const QString suggested = backup.name.isEmpty() ? QString::fromUtf8("backup.json") : backup.name;
    const std::optional<QString> path = co_await _saveBackupFile(view, suggested, bytes, false);
    if (!view || !path) co_return;
    view->_showSnack(QString::fromUtf8("✅ Backup descargado correctamente"), false, 3000);
    QWidget* saved =
        column({textLine(QString::fromUtf8("Archivo guardado en:\n%1").arg(*path), AppTextStyle::body)});
    const QString doneTitle = QString::fromUtf8("Descarga completada");
    const QString accept = QString::fromUtf8("Aceptar");
    QWidget* infoContext = view;
    co_await showInfo(infoContext, saved, doneTitle, accept);
}

QCoro::Task<void> AdminBackupsView::_restoreBackup(QPointer<AdminBackupsView> view, BackupType kind,
                                                   BackupInfo backup) {
    if (!view || !view->_vm) co_return;
    QPointer<BackupViewModel> vm = view->_vm;
    if (!backup.id) {
        view->_showSnack(QString::fromUtf8("Error: No se encontró el ID del archivo"), true);
        co_return;
    }
    const bool catalogs = kind == BackupType::catalogs;
    auto* warning =
        textLine(catalogs ? QString::fromUtf8("⚠️ Se crearán nuevos catálogos en la base de datos. Los "
                                              "catálogos existentes no serán modificados.")
                          : QString::fromUtf8("⚠️ Se crearán nuevos usuarios en la base de datos. Los "
                                              "usuarios existentes (por email) no serán restaurados."),
                 AppTextStyle::small);
    warning->setColorRole([](const AppColors& c) { return c.warning; });
    QWidget* content = column(
        {textLine(
             QString::fromUtf8("¿Estás seguro de que deseas restaurar el backup \"%1\"?").arg(backup.name),
             AppTextStyle::body),
         warning});
    const QString title = catalogs ? QString::fromUtf8("Restaurar backup de catálogos")
                                   : QString::fromUtf8("Restaurar backup de usuarios");
    const QString label = QString::fromUtf8("Restaurar");
    QWidget* context = view;
    const bool yes = co_await AppDialog::confirm(context, label, content, title);
    if (!yes || !view || !vm) co_return;

    const QString progressText = catalogs ? QString::fromUtf8("Restaurando backup de catálogos...")
                                          : QString::fromUtf8("Restaurando backup de usuarios...");
    QPointer<AppSheet> progress = view->_showProgress(progressText, QString(), true);
    const QString id = *backup.id;
    std::exception_ptr failure;
    std::optional<QCoro::Task<void>> restore;
    if (catalogs)
        restore.emplace(vm->restoreCatalogBackup(id));
    else
        restore.emplace(vm->restoreUserBackup(id));
    try {
        co_await std::move(*restore);
    } catch (...) {
        failure = std::current_exception();
    }
    _closeProgress(progress);
    if (!view || !vm) co_return;
    if (failure) {
        view->_showSnack(QString::fromUtf8("Error al restaurar backup: %1").arg(errorText(failure)), true);
        co_return;
    }
    if (vm->successMessage()) view->_showSnack(*vm->successMessage(), false, 5000);
    co_await vm->loadBackups(kind, false);
}

QCoro::Task<void> AdminBackupsView::_viewProjectBackupDetails(QPointer<AdminBackupsView> view,
                                                              BackupInfo backup) {
    if (!view || !view->_vm) co_return;
    QList<QWidget*> lines{
        textLine(QString::fromUtf8("Fecha: %1").arg(backup.formattedDate()), AppTextStyle::body),
        textLine(QString::fromUtf8("Tamaño: %1").arg(backup.sizeFormatted()), AppTextStyle::body),
        textLine(QString::fromUtf8("Tipo: Proyecto"), AppTextStyle::body)};
    if (backup.id) {
        auto* drive = textLine(QString::fromUtf8("📍 Google Drive"), AppTextStyle::body);
        drive->setColorRole(fixedColor(accentOf(view)));
        lines << drive;
    }
    lines << textLine(
        QString::fromUtf8(
            "Para restaurar este backup, descárgalo y extrae el contenido en la ubicación deseada."),
        AppTextStyle::small, 12, true);
    QWidget* content = column(lines);
    const QString label = QString::fromUtf8("Descargar");
    const QString title = backup.name;
    QWidget* context = view;
    const bool yes = co_await AppDialog::confirm(context, label, content, title);
    if (!yes || !view) co_return;
    co_await _downloadProjectBackup(view, backup);
}

QCoro::Task<void> AdminBackupsView::_downloadProjectBackup(QPointer<AdminBackupsView> view,
                                                           BackupInfo backup) {
    if (!view || !view->_vm) co_return;
    QPointer<BackupViewModel> vm = view->_vm;
    if (!backup.id) {
        view->_showSnack(QString::fromUtf8("❌ Error: No se encontró el ID del archivo"), true);
        co_return;
    }
    const QString progressText = QString::fromUtf8("Descargando backup del proyecto...");
    QPointer<AppSheet> progress = view->_showProgress(progressText);
    const QString id = *backup.id;
    auto download = vm->downloadBackup(id, BackupType::project);
    Outcome<std::optional<DownloadedBackup>> downloaded = co_await attempt(std::move(download));
    _closeProgress(progress);
    if (!view || !vm) co_return;
    if (!downloaded.ok()) {
        view->_showSnack(QString::fromUtf8("❌ Error al descargar el backup: %1").arg(downloaded.errorText()),
                         true, 5000);
        co_return;
    }
    const std::optional<DownloadedBackup> result = downloaded.take();
    if (!result) {
        if (vm->errorMessage())
            view->_showSnack(QString::fromUtf8("❌ %1").arg(*vm->errorMessage()), true, 5000);
        co_return;
    }
    if (vm->successMessage())
        view->_showSnack(QString::fromUtf8("✅ %1").arg(*vm->successMessage()), false, 5000);
    const QString suggested = backup.name.isEmpty() ? QString::fromUtf8("backup.zip") : backup.name;
    const QByteArray bytes = result->bytes;
    const std::optional<QString> path = co_await _saveBackupFile(view, suggested, bytes, true);
    if (!view || !path) co_return;
    co_await _showSavedZip(view, *path);
}

QCoro::Task<void> AdminBackupsView::_restoreProjectBackup(QPointer<AdminBackupsView> view,
                                                          BackupInfo backup) {
    if (!view || !view->_vm) co_return;
    QPointer<BackupViewModel> vm = view->_vm;
    const QString title = QString::fromUtf8("Restaurar Backup del Proyecto");
    const QString message = QString::fromUtf8(
        "¿Estás seguro de que deseas restaurar este backup? Esta acción sobrescribirá los datos actuales del "
        "proyecto.");
    const QString label = QString::fromUtf8("Restaurar");
    QWidget* context = view;
    const bool yes = co_await AppDialog::confirm(context, label, message, title, true);
    if (!yes || !view || !vm) co_return;

    const QString progressText = QString::fromUtf8("Restaurando backup del proyecto...");
    QPointer<AppSheet> progress = view->_showProgress(progressText);
    std::optional<DownloadedBackup> result;
    std::exception_ptr failure;
    if (!backup.id) {
        failure = std::make_exception_ptr(AppError(QString::fromUtf8("No se encontró el ID del archivo")));
    } else {
        const QString id = *backup.id;
        auto download = vm->downloadBackup(id, BackupType::project);
        try {
            result = co_await std::move(download);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    _closeProgress(progress);
    if (!view || !vm) co_return;
    if (failure) {
        view->_showSnack(QString::fromUtf8("❌ Error al restaurar el backup: %1").arg(errorText(failure)),
                         true, 5000);
        co_return;
    }
    if (!result || result->bytes.isEmpty()) {
        view->_showSnack(QString::fromUtf8("❌ Error: No se pudo descargar el backup"), true, 5000);
        co_return;
    }
    // The instructions speak of the ZIP: it is saved first, where the user says.
    const QString suggested = backup.name.isEmpty() ? QString::fromUtf8("backup.zip") : backup.name;
    const QByteArray bytes = result->bytes;
    const std::optional<QString> path = co_await _saveBackupFile(view, suggested, bytes, true);
    if (!view || !path) co_return;
    auto* warning = textLine(
        QString::fromUtf8(
            "⚠️ Asegúrate de hacer una copia de seguridad del proyecto actual antes de restaurar."),
        AppTextStyle::small, 0, true);
    warning->setColorRole([](const AppColors& c) { return c.warning; });
    QWidget* content = column(
        {textLine(QString::fromUtf8("✅ El backup se ha descargado correctamente."), AppTextStyle::body, 0,
                  false, true),
         textLine(QString::fromUtf8("Archivo guardado en:\n%1").arg(*path), AppTextStyle::small),
         textLine(QString::fromUtf8("Para restaurar el proyecto:"), AppTextStyle::body),
         textLine(QString::fromUtf8("1. Extrae el contenido del archivo ZIP"), AppTextStyle::body),
         textLine(QString::fromUtf8("2. Copia los archivos a la ubicación del proyecto"), AppTextStyle::body),
         textLine(QString::fromUtf8("3. Reemplaza los archivos existentes si es necesario"),
                  AppTextStyle::body),
         warning});
    const QString infoTitle = QString::fromUtf8("Backup descargado");
    const QString close = QString::fromUtf8("Entendido");
    QWidget* infoContext = view;
    co_await showInfo(infoContext, content, infoTitle, close);
}

QCoro::Task<void> AdminBackupsView::_deleteProjectBackup(QPointer<AdminBackupsView> view, BackupInfo backup) {
    if (!view || !view->_vm) co_return;
    QPointer<BackupViewModel> vm = view->_vm;
    const QString title = QString::fromUtf8("Eliminar Backup del Proyecto");
    const QString message =
        QString::fromUtf8(
            "¿Estás seguro de que deseas eliminar el backup \"%1\"?\n\nEsta acción no se puede deshacer.")
            .arg(backup.name);
    const QString label = QString::fromUtf8("Eliminar");
    QWidget* context = view;
    const bool yes = co_await AppDialog::confirm(context, label, message, title, true);
    if (!yes || !view || !vm) co_return;

    const QString progressText = QString::fromUtf8("Eliminando backup del proyecto...");
    QPointer<AppSheet> progress = view->_showProgress(progressText);
    std::exception_ptr failure;
    if (!backup.id) {
        failure = std::make_exception_ptr(AppError(QString::fromUtf8("No se encontró el ID del archivo")));
    } else {
        const QString id = *backup.id;
        auto remove = vm->deleteBackup(id, BackupType::project);
        try {
            co_await std::move(remove);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    _closeProgress(progress);
    if (!view || !vm) co_return;
    if (failure) {
        view->_showSnack(QString::fromUtf8("❌ Error al eliminar el backup: %1").arg(errorText(failure)), true,
                         5000);
        co_return;
    }
    if (!vm->errorMessage() && vm->successMessage()) {
        view->_showSnack(QString::fromUtf8("✅ %1").arg(*vm->successMessage()), false, 5000);
        co_await vm->loadBackups(BackupType::project);
    } else if (vm->errorMessage()) {
        view->_showSnack(QString::fromUtf8("❌ %1").arg(*vm->errorMessage()), true, 5000);
    }
}

QCoro::Task<std::optional<QString>> AdminBackupsView::_saveBackupFile(QPointer<AdminBackupsView> view,
                                                                      QString suggestedName, QByteArray bytes,
                                                                      bool zip) {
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
    const QString extension = zip ? QString::fromUtf8(".zip") : QString::fromUtf8(".json");
    if (!path.endsWith(extension, Qt::CaseInsensitive)) path += extension;

    // Large ZIPs are written away from the UI thread.
    QFuture<QString> writing = QtConcurrent::run([path, bytes]() -> QString {
        QString error;
        return writeFile(path, bytes, &error) ? QString() : (error.isEmpty() ? QStringLiteral("?") : error);
    });
    const QString writeError = co_await writing;
    if (!view) co_return std::nullopt;
    if (!writeError.isEmpty()) {
        view->_showSnack(QString::fromUtf8("❌ Error al guardar el archivo: %1").arg(writeError), true, 5000);
        co_return std::nullopt;
    }
    Log::line(QString::fromUtf8("💾 Backup guardado en: %1").arg(path));
    co_return path;
}

QCoro::Task<void> AdminBackupsView::_showSavedZip(QPointer<AdminBackupsView> view, QString path) {
    if (!view) co_return;
    std::function<QWidget*()> builder = [path]() -> QWidget* {
        auto* text = textLine(QString::fromUtf8("Archivo guardado en:\n%1").arg(path), AppTextStyle::body);
        QWidget* content = column({text});
        AppDialogAction share;
        share.label = QString::fromUtf8("Compartir");
        AppDialogAction accept;
        accept.label = QString::fromUtf8("Aceptar");
        accept.primary = true;
        auto* dialog =
            new AppDialog(QString::fromUtf8("Descarga completada"), content, {share, accept}, true);
        QPointer<AppDialog> guard(dialog);
        dialog->actionButtons().at(0)->setAction([guard, path] {
            const QString name = path.section(QLatin1Char('/'), -1);
            Log::line(QString::fromUtf8("📤 Compartir archivo: %1").arg(name));
            std::shared_ptr<ShareSheet> sheet = PluginRegistry::instance().get<ShareSheet>();
            if (!sheet || !sheet->shareFiles({path}))
                Log::line(QString::fromUtf8("⚠️ No se pudo compartir el archivo: %1").arg(path));
            if (guard) guard->closeDialog(true);
        });
        dialog->actionButtons().at(1)->setAction([guard] {
            if (guard) guard->closeDialog(true);
        });
        return dialog;
    };
    QWidget* context = view;
    co_await showAppDialog(context, builder, true);
}
