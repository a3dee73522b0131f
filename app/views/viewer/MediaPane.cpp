/*
 * Plays a video or a sound through a player plug-in and drives it with a bar of buttons and
 * sliders. start() picks the source, builds a hidden page around the player, hooks up its
 * callbacks and only then sets the source; the page is shown once the player reports ready.
 * Buttons, sliders and keys act on the player, and its reports come back through
 * _refreshControls(), which reads the player's state anew. A failure hands player and page to the
 * host and puts an error in their place.
 */
#include "MediaPane.h"

#include "PluginRegistry.h"
#include "VideoPlayer.h"
#include "controls/AppButton.h"
#include "controls/AppIconButton.h"
#include "controls/AppText.h"
#include "services/ImageDecoder.h"
#include "theme/AppColors.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Hours appear only from 3600 s on: 65000 ms gives "1:05" and 3725000 ms gives "1:02:05".
// Fractions of a second are dropped, and negative times count as zero.
QString formatTime(qint64 ms) {
    const qint64 s = qMax<qint64>(0, ms / 1000);
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg((s / 60) % 60, 2, 10, QChar(u'0'))
            .arg(s % 60, 2, 10, QChar(u'0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar(u'0'));
}

// Keeps a child centred at an aspect ratio inside the widget.
class AspectBox : public QWidget {
public:
    explicit AspectBox(QWidget* parent = nullptr)
        : QWidget(parent) {}
    void setChild(QWidget* child) {
        _child = child;
        child->setParent(this);
        _place();
    }
    void setAspect(QSize size) {
        // A size with no width or no height keeps the previous ratio, which also avoids a division
        // by zero.
        if (size.isEmpty()) return;
        _aspect = double(size.width()) / size.height();
        _place();
    }

protected:
    void resizeEvent(QResizeEvent*) override { _place(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
    }

private:
    // Tries the full width first and falls back to the full height when that is too tall. At 16:9,
    // a box of 800x600 gives a child of 800x450 placed 75 down; a box of 1600x600 would need 900
    // of height, so the child becomes 1066x600, placed 267 in.
    void _place() {
        if (!_child) return;
        QSize s(width(), int(width() / _aspect));
        if (s.height() > height()) s = QSize(int(height() * _aspect), height());
        _child->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
    }
    // Guarded because the player deletes its own widget, possibly while this box still lives.
    QPointer<QWidget> _child;
    double _aspect = 16.0 / 9.0;
};

} // namespace

MediaPane::MediaPane(ViewerHost& host, ViewerFile file, bool withVideo)
    : ViewerPane(host, std::move(file))
    , _withVideo(withVideo) {}

MediaPane::~MediaPane() {
    // The player deletes its own widget: it goes before the page holding it.
    _playback.reset();
    // Null when releaseViewer() has already handed the page over or its parent has deleted it, and
    // then this does nothing.
    delete _page.data();
}

// Hides and pauses at once, but leaves the deletion to the host, because the player may be the
// caller, as in onFailed. Clearing the members makes a second call harmless.
void MediaPane::releaseViewer() {
    if (_playback) {
        if (QWidget* w = _playback->videoWidget()) w->hide();
        _playback->pause();
    }
    // The shared pointer is built from the concrete type, so the right destructor still runs after
    // it is turned into a shared_ptr<void>.
    if (_playback || _page) _host.retire(std::shared_ptr<MediaPlayback>(_playback.release()), _page);
    _page = nullptr;
    _ready = false;
}

void MediaPane::_fail(const QString& detail) {
    const QString title =
        _withVideo ? QStringLiteral("Error al cargar el video") : QStringLiteral("Error al cargar el audio");
    showError(title, detail, _withVideo ? QStringLiteral("videoError") : QStringLiteral("audioError"));
}

void MediaPane::start() {
    auto player = PluginRegistry::instance().get<VideoPlayer>();
    if (!player) {
        _host.showFallback();
        return;
    }
    // A kept copy takes precedence over the address and is passed to the player as a file URL.
    const QString source =
        _file.localCopy ? QUrl::fromLocalFile(*_file.localCopy).toString() : _file.accessUrl;
    // Addresses from rows are only fetched over http(s); the kept copy is ours.
    if (!_file.localCopy && !ImageDecoder::isFetchable(source)) {
        _fail(QStringLiteral("Dirección de archivo no admitida"));
        return;
    }
    QWidget* hostWidget = _host.hostWidget();
    // Held by the page, hidden, until the media is ready.
    auto* mediaPage = new QWidget(hostWidget);
    mediaPage->hide();
    std::unique_ptr<MediaPlayback> playback = player->createPlayback(mediaPage, _withVideo);
    // A player without a picture widget is of no use for a video, but is accepted for a sound.
    if (!playback || (_withVideo && !playback->videoWidget())) {
        delete mediaPage;
        _host.showFallback();
        return;
    }
    // The controls act on the player through this pane.
    _playback = std::move(playback);
    _page = mediaPage;
    auto* column = new QVBoxLayout(mediaPage);
    if (_withVideo) {
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* box = new AspectBox;
        _playback->videoWidget()->setAccessibleName(QStringLiteral("Video: %1").arg(_file.name));
        // The box becomes the widget's parent, yet the player still owns it; hence the order of
        // deletion in the destructor.
        box->setChild(_playback->videoWidget());
        _videoBox = box;
        column->addWidget(box, 1);
        column->addWidget(_buildControls());
    } else {
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(12);
        column->addStretch(1);
        auto* icon = new QLabel;
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(AppIcon(AppIconKind::audio)
                            .pixmap(80, hostWidget->palette().color(QPalette::Highlight),
                                    hostWidget->devicePixelRatioF()));
        icon->setAccessibleName(QStringLiteral("Audio"));
        column->addWidget(icon);
        auto* title = new AppText(_file.name, AppTextStyle::body);
        title->setObjectName(QStringLiteral("messageText"));
        QFont tf = title->font();
        tf.setPointSizeF(pt(18));
        tf.setBold(true);
        title->setFont(tf);
        title->setAlignment(Qt::AlignCenter);
        title->setWordWrap(true);
        column->addWidget(title);
        auto* controls = _buildControls();
        controls->setMaximumWidth(640);
        column->addWidget(controls, 0, Qt::AlignHCenter);
        // The button captures the host and not the pane, so its action needs nothing from this
        // object.
        ViewerHost* host = &_host;
        auto* external = new AppButton(
            QStringLiteral("Reproducir en reproductor externo"), [host] { host->openExternally(); },
            AppIcon(AppIconKind::openInNew), AppButtonVariant::secondary);
        column->addWidget(external, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    MediaPlayback* raw = _playback.get();
    QPointer<MediaPane> guard(this);
    // True only while the pane lives, has not been released and still holds this very player. Each
    // callback asks it first, so a late report from a retired player changes nothing.
    auto mine = [guard, raw] { return guard && !guard->isReleased() && guard->_playback.get() == raw; };
    raw->onReady = [guard, mine] {
        if (!mine()) return;
        guard->_ready = true;
        // The last argument marks the page as held: it stays the pane's and leaves together with
        // the player.
        guard->_host.showContent(guard->_page,
                                 guard->_withVideo ? QStringLiteral("video") : QStringLiteral("audio"), true);
        guard->_refreshControls();
    };
    raw->onFailed = [guard, mine](const QString& error) {
        if (!mine()) return;
        const QString detail = guard->_withVideo ? QStringLiteral("Error al cargar el video: %1").arg(error)
                                                 : QStringLiteral("Error al cargar el audio: %1").arg(error);
        // The player is running this callback, so it must be retired and not destroyed here. That
        // also takes the page away before the error is shown.
        guard->releaseViewer();
        guard->_fail(detail);
    };
    raw->onPositionChanged = [guard, mine](qint64) {
        if (mine()) guard->_refreshControls();
    };
    raw->onDurationChanged = [guard, mine](qint64) {
        if (mine()) guard->_refreshControls();
    };
    raw->onPlayingChanged = [guard, mine](bool) {
        if (mine()) guard->_refreshControls();
    };
    raw->onEnded = [guard, mine] {
        if (mine()) guard->_refreshControls();
    };
    raw->onVideoSizeChanged = [guard, mine](QSize size) {
        // The cast holds because start() stores nothing but an AspectBox in _videoBox; for a sound
        // it stays null.
        if (mine() && guard->_videoBox) static_cast<AspectBox*>(guard->_videoBox.data())->setAspect(size);
    };
    // The loading message and the callbacks come before setSource(), so a player that reports at
    // once is neither missed nor covered by the message.
    _host.showLoading(_withVideo ? QStringLiteral("Cargando video...") : QStringLiteral("Cargando audio..."));
    raw->setSource(QUrl(source));
}

QWidget* MediaPane::_buildControls() {
    QWidget* hostWidget = _host.hostWidget();
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("mediaControls"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    _playButton = new AppIconButton(
        AppIcon(AppIconKind::play), QStringLiteral("Reproducir"), [this] { togglePlayback(); },
        hostWidget->palette().color(QPalette::Highlight), 22);
    row->addWidget(_playButton);
    _positionSlider = new QSlider(Qt::Horizontal);
    _positionSlider->setAccessibleName(QStringLiteral("Posición"));
    // The slider counts in milliseconds, so its value goes straight to seek(). The range stays
    // empty until a refresh knows the duration.
    _positionSlider->setRange(0, 0);
    _positionSlider->setSingleStep(5000);
    _positionSlider->setPageStep(30000);
    connect(_positionSlider, &QSlider::sliderMoved, this, [this](int value) {
        if (_playback) _playback->seek(value);
    });
    connect(_positionSlider, &QSlider::actionTriggered, this, [this](int action) {
        // Drags are already handled by sliderMoved. For the other actions Qt emits this signal
        // before value() is updated, so the seek waits for the next turn of the event loop.
        if (action == QAbstractSlider::SliderMove || !_playback) return;
        // Keys and clicks on the groove: the slider's value is already the target.
        QTimer::singleShot(0, this, [this] {
            if (_playback && _positionSlider) _playback->seek(_positionSlider->value());
        });
    });
    row->addWidget(_positionSlider, 1);
    _timeLabel = new AppText(QStringLiteral("0:00 / 0:00"), AppTextStyle::small);
    _timeLabel->setColorRole(AppText::secondary());
    row->addWidget(_timeLabel);
    _muteButton = new AppIconButton(AppIcon(AppIconKind::volume), QStringLiteral("Silenciar"), [this] {
        if (!_playback) return;
        if (_playback->volume() > 0) {
            // The level is remembered only when muting with this button: from 0.4 the first press
            // gives 0 and the second gives 0.4 again.
            _volumeBeforeMute = _playback->volume();
            _playback->setVolume(0);
        } else {
            _playback->setVolume(_volumeBeforeMute > 0 ? _volumeBeforeMute : 1.0f);
        }
        _refreshControls();
    });
    row->addWidget(_muteButton);
    _volumeSlider = new QSlider(Qt::Horizontal);
    _volumeSlider->setAccessibleName(QStringLiteral("Volumen"));
    _volumeSlider->setRange(0, 100);
    _volumeSlider->setValue(100);
    _volumeSlider->setFixedWidth(100);
    connect(_volumeSlider, &QSlider::valueChanged, this, [this](int value) {
        // The comparison in whole percent stops the loop between slider and player. When a refresh
        // moves the slider to 33 for a volume of 0.333, the player keeps 0.333 and is not set to
        // 0.33.
        if (_playback && qRound(_playback->volume() * 100) != value) _playback->setVolume(value / 100.0f);
        if (_muteButton) {
            _muteButton->setAppIcon(AppIcon(value == 0 ? AppIconKind::volumeOff : AppIconKind::volume));
            _muteButton->setTooltipText(value == 0 ? QStringLiteral("Activar sonido")
                                                   : QStringLiteral("Silenciar"));
        }
    });
    row->addWidget(_volumeSlider);
    // Disabled until the first _refreshControls().
    bar->setEnabled(false);
    return bar;
}

// Brings the whole bar in line with the player. It can be called at any moment, since it returns
// at once when there is no player or no bar.
void MediaPane::_refreshControls() {
    if (!_playback || !_playButton) return;
    if (QWidget* bar = _playButton->parentWidget()) bar->setEnabled(true);
    const bool playing = _playback->isPlaying();
    _playButton->setAppIcon(AppIcon(playing ? AppIconKind::pause : AppIconKind::play));
    _playButton->setTooltipText(playing ? QStringLiteral("Pausar") : QStringLiteral("Reproducir"));
    const qint64 duration = qMax<qint64>(0, _playback->duration());
    // Bounded by the duration, so a position past the end, or one reported while the duration is
    // still zero, does not show beyond the total.
    const qint64 position = qBound<qint64>(0, _playback->position(), qMax<qint64>(duration, 0));
    // During a drag the handle belongs to the user; moving it to the playing position would pull
    // it away. The time label still follows the player.
    if (!_positionSlider->isSliderDown()) {
        const QSignalBlocker block(_positionSlider);
        // QSlider takes int, so longer times are cut at INT_MAX milliseconds, about 24 days.
        _positionSlider->setRange(0, int(qMin<qint64>(duration, INT_MAX)));
        _positionSlider->setValue(int(qMin<qint64>(position, INT_MAX)));
    }
    _timeLabel->setText(QStringLiteral("%1 / %2").arg(formatTime(position), formatTime(duration)));
    const int volume = qRound(_playback->volume() * 100);
    // Signals stay on here, because the slider's valueChanged handler also updates the mute
    // button's icon and tooltip.
    if (_volumeSlider->value() != volume) _volumeSlider->setValue(volume);
}

void MediaPane::togglePlayback() {
    if (!_playback) return;
    if (_playback->isPlaying())
        _playback->pause();
    else
        _playback->play();
    _refreshControls();
}

// Returns true only for a key it has used. Space works as soon as there is a player; the arrows
// also need the media to be ready.
bool MediaPane::handleKey(QKeyEvent* event) {
    if (!_playback) return false;
    switch (event->key()) {
    case Qt::Key_Space:
        togglePlayback();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        if (!_ready) return false;
        const qint64 step = event->key() == Qt::Key_Left ? -5000 : 5000;
        // Kept inside the media: at 58 s of 60, a step right lands on 60 and not 63; at 3 s, a
        // step left lands on 0.
        _playback->seek(
            qBound<qint64>(0, _playback->position() + step, qMax<qint64>(0, _playback->duration())));
        return true;
    }
    default:
        return false;
    }
}

AppIconButton* MediaPane::playPauseButton() const {
    return _playButton;
}

QSlider* MediaPane::positionSlider() const {
    return _positionSlider;
}

QSlider* MediaPane::volumeSlider() const {
    return _volumeSlider;
}
