#pragma once

#include <QObject>
#include <QString>

#include <expected>
#include <memory>

namespace quorix {

// One sound being played. Lives on the thread that opened it; finished() arrives there.
class AudioPlayer : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts playing; false when the sound server cannot be reached or refuses the stream.
    virtual bool play() = 0;
    // Ends the sound at once; no finished() follows.
    virtual void stop() = 0;

signals:
    // The sound played to its end (true) or its stream failed on the way (false). Once.
    void finished(bool successfully);
};

// Opens audio files for playing.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // A player of the file at `path` at `volume` (0 to 1), or the reason the file cannot be read.
    virtual std::expected<std::unique_ptr<AudioPlayer>, QString> open(const QString& path, float volume) = 0;
};

}  // namespace quorix
