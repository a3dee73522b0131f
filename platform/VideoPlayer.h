#pragma once

#include <QSize>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QWidget;

// One video or audio file or stream played inside a page. The video surface
// (absent for audio) is a child of the parent given to VideoPlayer::createPlayback
// and is deleted with this object. The page draws its own controls and drives
// the playback through these calls.
class MediaPlayback {
public:
    virtual ~MediaPlayback() = default;

    // Null when the playback was created for sound only.
    virtual QWidget* videoWidget() const = 0;

    // Starts loading; ends with onReady or onFailed, possibly before it returns.
    // A fault found later while playing is also reported through onFailed, at
    // most once per source. Sound alone fails where the machine has no sound output.
    virtual void setSource(const QUrl& media) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual bool isPlaying() const = 0;
    // Milliseconds.
    virtual qint64 position() const = 0;
    virtual qint64 duration() const = 0;
    virtual void seek(qint64 positionMs) = 0;
    // 0.0 to 1.0; false when there is no sound output to set.
    virtual bool setVolume(float volume) = 0;
    virtual float volume() const = 0;

    // Set by the page before setSource.
    std::function<void()> onReady;
    std::function<void(const QString& error)> onFailed;
    std::function<void(qint64 positionMs)> onPositionChanged;
    std::function<void(qint64 durationMs)> onDurationChanged;
    std::function<void(bool playing)> onPlayingChanged;
    std::function<void()> onEnded;
    // The video's own size, once known (for its aspect ratio).
    std::function<void(QSize size)> onVideoSizeChanged;
};

// Creates media playbacks.
class VideoPlayer {
public:
    virtual ~VideoPlayer() = default;
    virtual std::unique_ptr<MediaPlayback> createPlayback(QWidget* parent, bool withVideo) = 0;
};
