#include "VideoPlayerPlugin.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QPointer>
#include <QVideoSink>
#include <QVideoWidget>
#include <algorithm>

namespace {

QString describeFailure(QMediaPlayer::Error error) {
    switch (error) {
    case QMediaPlayer::FormatError:
        return QString::fromUtf8("El formato del archivo multimedia no es compatible");
    case QMediaPlayer::NetworkError:
        return QString::fromUtf8("Error de red al cargar el archivo multimedia");
    case QMediaPlayer::AccessDeniedError:
        return QString::fromUtf8("Sin permiso para abrir el archivo multimedia");
    case QMediaPlayer::ResourceError:
    case QMediaPlayer::NoError:
        break;
    }
    return QString::fromUtf8("No se pudo abrir el archivo multimedia");
}

class QtMediaPlayback : public MediaPlayback {
public:
    QtMediaPlayback(QWidget* parent, bool withVideo) {
        // Without any sound output an attached QAudioOutput brings the media
        // backend down; such a playback is silent and says so through setVolume.
        if (!QMediaDevices::audioOutputs().isEmpty()) {
            _audio = new QAudioOutput(&_player);
            _player.setAudioOutput(_audio);
        }
        if (withVideo) {
            _video = new QVideoWidget(parent);
            _video->setAccessibleName(QString::fromUtf8("Vídeo"));
            _player.setVideoOutput(_video.data());
            // The sink announces a new size while it holds its own lock (even
            // from stop() on this thread), so the size is read a moment later.
            QVideoSink* sink = _video->videoSink();
            _sizeConnection = QObject::connect(
                sink, &QVideoSink::videoSizeChanged, &_player,
                [this, sink] { reportVideoSize(sink->videoSize()); }, Qt::QueuedConnection);
        }

        // The player belongs to this object, so it is the context of every
        // handler that uses `this`.
        QObject::connect(&_player, &QMediaPlayer::mediaStatusChanged, &_player,
                         [this](QMediaPlayer::MediaStatus status) { statusChanged(status); });
        QObject::connect(&_player, &QMediaPlayer::errorOccurred, &_player,
                         [this](QMediaPlayer::Error error, const QString&) {
                             if (error != QMediaPlayer::NoError) fail(describeFailure(error));
                         });
        QObject::connect(&_player, &QMediaPlayer::positionChanged, &_player, [this](qint64 position) {
            if (onPositionChanged) onPositionChanged(position);
        });
        QObject::connect(&_player, &QMediaPlayer::durationChanged, &_player, [this](qint64 duration) {
            if (onDurationChanged) onDurationChanged(duration);
        });
        QObject::connect(&_player, &QMediaPlayer::playbackStateChanged, &_player,
                         [this](QMediaPlayer::PlaybackState state) {
                             const bool playing = state == QMediaPlayer::PlayingState;
                             if (playing == _playing) return;
                             _playing = playing;
                             if (onPlayingChanged) onPlayingChanged(playing);
                         });
        QObject::connect(&_player, &QMediaPlayer::metaDataChanged, &_player, [this] { sizeFromMetaData(); });
    }

    ~QtMediaPlayback() override {
        // Nothing is reported while going away; the picture's surface is let
        // go before it is deleted.
        onReady = nullptr;
        onFailed = nullptr;
        onPositionChanged = nullptr;
        onDurationChanged = nullptr;
        onPlayingChanged = nullptr;
        onEnded = nullptr;
        onVideoSizeChanged = nullptr;
        QObject::disconnect(_sizeConnection);
        _player.stop();
        _player.setVideoOutput(nullptr);
        delete _video.data();
    }

    QWidget* videoWidget() const override { return _video.data(); }

    void setSource(const QUrl& media) override {
        _ready = false;
        _failed = false;
        _videoSize = QSize();
        if (!media.isValid() || media.isEmpty()) {
            _player.setSource(QUrl());
            fail(QString::fromUtf8("No hay ningún archivo multimedia que reproducir"));
            return;
        }
        _player.setSource(media);
    }

    void play() override {
        if (_failed || _player.source().isEmpty()) return;
        // Played again after the end: from the start. The FFmpeg backend often
        // reports the end again at once after a seek back to 0 (its decoders
        // are still winding down), so the file is opened afresh instead.
        if (_player.mediaStatus() == QMediaPlayer::EndOfMedia) {
            const QUrl source = _player.source();
            _player.setSource(QUrl());
            _player.setSource(source);
        }
        _player.play();
    }
    void pause() override { _player.pause(); }
    bool isPlaying() const override { return _player.playbackState() == QMediaPlayer::PlayingState; }
    qint64 position() const override { return _player.position(); }
    qint64 duration() const override { return _player.duration(); }

    void seek(qint64 positionMs) override {
        const qint64 end = _player.duration();
        _player.setPosition(end > 0 ? std::clamp<qint64>(positionMs, 0, end)
                                    : std::max<qint64>(positionMs, 0));
    }

    bool setVolume(float volume) override {
        if (!_audio) return false;
        _audio->setVolume(std::clamp(volume, 0.0f, 1.0f));
        return true;
    }
    float volume() const override { return _audio ? _audio->volume() : 0.0f; }

private:
    void statusChanged(QMediaPlayer::MediaStatus status) {
        switch (status) {
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::BufferedMedia:
            sizeFromMetaData();
            if (!_audio && !_player.hasVideo()) {
                // Sound alone with no sound output: the backend's clock follows the
                // sound it cannot play and never moves, so playing would hang at 0:00.
                fail(QString::fromUtf8(
                    "No hay ninguna salida de sonido para reproducir este archivo multimedia"));
                break;
            }
            if (!_ready && !_failed) {
                _ready = true;
                if (onReady) onReady();
            }
            break;
        case QMediaPlayer::EndOfMedia:
            if (onEnded) onEnded();
            break;
        case QMediaPlayer::InvalidMedia:
            fail(describeFailure(_player.error()));
            break;
        case QMediaPlayer::NoMedia:
        case QMediaPlayer::LoadingMedia:
        case QMediaPlayer::StalledMedia:
        case QMediaPlayer::BufferingMedia:
            break;
        }
    }

    // One failure per source: the backend often reports the same fault both as
    // an error and as invalid media.
    void fail(const QString& error) {
        if (_failed) return;
        _failed = true;
        if (onFailed) onFailed(error);
    }

    // The size is known from the file's description before the first picture
    // arrives; the picture itself confirms or corrects it.
    void sizeFromMetaData() {
        if (!_video) return;
        QSize size = _player.metaData().value(QMediaMetaData::Resolution).toSize();
        const QList<QMediaMetaData> tracks = _player.videoTracks();
        const int active = _player.activeVideoTrack();
        if (!size.isValid() && active >= 0 && active < tracks.size())
            size = tracks.at(active).value(QMediaMetaData::Resolution).toSize();
        reportVideoSize(size);
    }

    void reportVideoSize(QSize size) {
        if (!size.isValid() || size.isEmpty() || size == _videoSize) return;
        _videoSize = size;
        if (onVideoSizeChanged) onVideoSizeChanged(size);
    }

    QMediaPlayer _player;
    QAudioOutput* _audio = nullptr;
    QPointer<QVideoWidget> _video;
    QMetaObject::Connection _sizeConnection;
    QSize _videoSize;
    bool _ready = false;
    bool _failed = false;
    bool _playing = false;
};

} // namespace

std::unique_ptr<MediaPlayback> VideoPlayerPlugin::createPlayback(QWidget* parent, bool withVideo) {
    return std::make_unique<QtMediaPlayback>(parent, withVideo);
}
