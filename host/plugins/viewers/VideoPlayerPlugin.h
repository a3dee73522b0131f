#pragma once

#include "VideoPlayer.h"

// Media playbacks on QtMultimedia: a QMediaPlayer drawing into a QVideoWidget
// (when the playback has a picture) and playing its sound through a
// QAudioOutput when the machine has a sound output at all.
class VideoPlayerPlugin : public VideoPlayer {
public:
    std::unique_ptr<MediaPlayback> createPlayback(QWidget* parent, bool withVideo) override;
};
