#pragma once

#include <QString>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

typedef struct sf_private_tag SNDFILE;

namespace quorix {

// A segment file being written: CAF, 32-bit float, 16,000 Hz, one channel. The header is brought
// up to date after every write, so a file left behind by a crash reads back whole.
class SegmentFileWriter {
public:
    static constexpr double kSampleRate = 16000.0;

    // Creates the file; fails when a file of that name exists (an earlier segment is never
    // replaced) or the folder cannot take it.
    static std::expected<std::unique_ptr<SegmentFileWriter>, QString> createExclusive(const QString& path);

    ~SegmentFileWriter();
    SegmentFileWriter(const SegmentFileWriter&) = delete;
    SegmentFileWriter& operator=(const SegmentFileWriter&) = delete;

    // Appends the buffer whole or not at all: after a failed write (a full disk) the file holds
    // the buffers written before it, reads back so, and the next write appends to it. False from
    // writable() when the file could not be brought back to that state: it must be closed.
    std::expected<void, QString> write(std::span<const float> samples);
    bool writable() const { return writable_; }
    // Frames in the file so far.
    std::int64_t length() const { return frames_; }
    double processingSampleRate() const { return kSampleRate; }
    const QString& path() const { return path_; }
    QString fileName() const;

private:
    SegmentFileWriter(QString path, SNDFILE* file, int fd);
    std::int64_t sizeOnDisk() const;
    // Where the samples of the first `frames` frames end in the file.
    std::int64_t endOfFrames(std::int64_t frames) const;
    bool returnToWholeBuffers();

    QString path_;
    SNDFILE* file_ = nullptr;
    int fd_ = -1;  // ours to close, after the library's close
    std::int64_t dataOffset_ = 0;  // the header's length: the samples start there
    std::int64_t frames_ = 0;
    bool writable_ = true;
};

// An audio file opened for reading; samples come back as 32-bit floats.
class AudioFileReader {
public:
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    std::int64_t length() const { return frames_; }
    double sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    bool seek(std::int64_t frame);
    // Reads up to `frames` frames and keeps the first channel; the number read, or the error.
    std::expected<std::int64_t, QString> readFirstChannel(float* out, std::int64_t frames);

private:
    friend std::expected<std::unique_ptr<AudioFileReader>, QString> openAudioFileForReading(const QString& path);
    AudioFileReader() = default;

    SNDFILE* file_ = nullptr;
    int fd_ = -1;  // the library reads through it and leaves closing it to us
    std::int64_t frames_ = 0;
    double sampleRate_ = 0;
    int channels_ = 0;
    std::unique_ptr<float[]> interleaved_;
    std::int64_t interleavedCapacity_ = 0;
};

// The one way the program opens an audio file for reading: only a regular file, opened without
// waiting (openRegularFileForReading); the library's error when it cannot read it.
std::expected<std::unique_ptr<AudioFileReader>, QString> openAudioFileForReading(const QString& path);

}  // namespace quorix
