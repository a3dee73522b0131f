/*
 * Declares the pane for video and sound, which owns its player and keeps guarded pointers to the
 * widgets around it, as these can be deleted with their page.
 */
#pragma once

#include "ViewerPane.h"

#include <QPointer>
#include <memory>

class AppIconButton;
class AppText;
class MediaPlayback;
class QSlider;

// A video or a sound in the player plug-in, with the page's own controls.
class MediaPane : public ViewerPane {
    Q_OBJECT
public:
    MediaPane(ViewerHost& host, ViewerFile file, bool withVideo);
    ~MediaPane() override;

    void start() override;
    void togglePlayback() override;
    bool handleKey(QKeyEvent* event) override;

    AppIconButton* playPauseButton() const;
    QSlider* positionSlider() const;
    QSlider* volumeSlider() const;

protected:
    void releaseViewer() override;

private:
    void _fail(const QString& detail);
    QWidget* _buildControls();
    void _refreshControls();

    const bool _withVideo;
    std::unique_ptr<MediaPlayback> _playback;
    // Holds the player's controls; it is deleted after _playback, or handed to the host together
    // with it.
    QPointer<QWidget> _page;
    QPointer<AppIconButton> _playButton;
    QPointer<AppIconButton> _muteButton;
    QPointer<QSlider> _positionSlider;
    QPointer<QSlider> _volumeSlider;
    QPointer<AppText> _timeLabel;
    QPointer<QWidget> _videoBox;
    // Set by the player's ready report and cleared on release; the arrow keys depend on it.
    bool _ready = false;
    float _volumeBeforeMute = 1.0f;
};
