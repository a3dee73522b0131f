#pragma once

#include <QUrl>

// Plays a video or audio file or stream.
class VideoPlayer {
public:
    virtual ~VideoPlayer() = default;
    // False when it cannot be played.
    virtual bool play(const QUrl& media) = 0;
};
