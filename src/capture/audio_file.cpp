#include "capture/audio_file.h"

#include "core/regular_file.h"

#include <QFileInfo>

#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorix {

std::expected<std::unique_ptr<SegmentFileWriter>, QString> SegmentFileWriter::createExclusive(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(),
                                                            QString::fromLocal8Bit(std::strerror(errno))));
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(kSampleRate);
    info.channels = 1;
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    // The descriptor stays ours: the library closes it neither on a failed open nor at its close.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        const QString error = QString::fromUtf8(sf_strerror(nullptr));
        ::close(fd);
        ::unlink(native.constData());
        return std::unexpected(error);
    }
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    return std::unique_ptr<SegmentFileWriter>(new SegmentFileWriter(path, file, fd));
}

SegmentFileWriter::SegmentFileWriter(QString path, SNDFILE* file, int fd)
    : path_(std::move(path)), file_(file), fd_(fd), dataOffset_(sizeOnDisk()) {}

std::int64_t SegmentFileWriter::sizeOnDisk() const {
    struct stat status {};
    return ::fstat(fd_, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
}

std::int64_t SegmentFileWriter::endOfFrames(std::int64_t frames) const {
    return dataOffset_ + frames * static_cast<std::int64_t>(sizeof(float));
}

SegmentFileWriter::~SegmentFileWriter() {
    if (file_ != nullptr) {
        sf_close(file_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::expected<void, QString> SegmentFileWriter::write(std::span<const float> samples) {
    if (samples.empty()) {
        return {};
    }
    if (!writable_) {
        return std::unexpected(QStringLiteral("the segment can no longer be written"));
    }
    const sf_count_t wanted = static_cast<sf_count_t>(samples.size());
    errno = 0;
    const sf_count_t written = sf_writef_float(file_, samples.data(), wanted);
    const int writeErrno = errno;
    // The library can report a full write that never reached the disk (a file that cannot grow):
    // the file must have grown by exactly the samples handed over.
    if (written == wanted && sizeOnDisk() == endOfFrames(frames_ + wanted)) {
        frames_ += wanted;
        return {};
    }
    QString error;
    if (written == wanted) {
        error = writeErrno != 0 ? QString::fromLocal8Bit(std::strerror(writeErrno))
                                : QStringLiteral("not all audio reached the disk");
    } else {
        const int code = sf_error(file_);
        error = QString::fromUtf8(sf_strerror(file_));
        if (code == SF_ERR_NO_ERROR || error.isEmpty()) {
            error = QStringLiteral("wrote %1 of %2 frames").arg(written).arg(wanted);
        }
    }
    writable_ = returnToWholeBuffers();
    return std::unexpected(error);
}

bool SegmentFileWriter::returnToWholeBuffers() {
    // A failed write leaves part of the buffer on disk and the library's write position at its
    // header (it rewrote the header and did not go back), so the next write would overwrite the
    // segment's first audio. The file is cut back to the buffers written whole, its header made
    // to match, and the position set to its end: the next write appends, and a file left by a
    // crash meanwhile reads back every buffer written.
    const std::int64_t end = endOfFrames(frames_);
    if (::ftruncate(fd_, static_cast<off_t>(end)) != 0) {
        return false;
    }
    sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    if (sf_error(file_) != SF_ERR_NO_ERROR) {
        return false;
    }
    return sf_seek(file_, frames_, SEEK_SET) == frames_ && ::lseek(fd_, 0, SEEK_CUR) == static_cast<off_t>(end) &&
           sizeOnDisk() == end;
}

QString SegmentFileWriter::fileName() const { return QFileInfo(path_).fileName(); }

std::expected<std::unique_ptr<AudioFileReader>, QString> openAudioFileForReading(const QString& path) {
    // A pipe or device in the file's place is refused before the library could wait on it.
    const auto fd = openRegularFileForReading(path);
    if (!fd) {
        return std::unexpected(fd.error());
    }
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(*fd, SFM_READ, &info, SF_FALSE);
    if (file == nullptr) {
        ::close(*fd);
        return std::unexpected(QString::fromUtf8(sf_strerror(nullptr)));
    }
    std::unique_ptr<AudioFileReader> reader(new AudioFileReader());
    reader->file_ = file;
    reader->fd_ = *fd;
    if (info.channels <= 0 || info.samplerate <= 0) {
        return std::unexpected(QStringLiteral("%1 has no audio format").arg(QFileInfo(path).fileName()));
    }
    reader->frames_ = info.frames;
    reader->sampleRate_ = info.samplerate;
    reader->channels_ = info.channels;
    return reader;
}

AudioFileReader::~AudioFileReader() {
    if (file_ != nullptr) {
        sf_close(file_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool AudioFileReader::seek(std::int64_t frame) { return sf_seek(file_, frame, SEEK_SET) == frame; }

std::expected<std::int64_t, QString> AudioFileReader::readFirstChannel(float* out, std::int64_t frames) {
    if (channels_ == 1) {
        const sf_count_t read = sf_readf_float(file_, out, frames);
        if (read < frames && sf_error(file_) != SF_ERR_NO_ERROR) {
            return std::unexpected(QString::fromUtf8(sf_strerror(file_)));
        }
        return read;
    }
    const std::int64_t needed = frames * channels_;
    if (interleavedCapacity_ < needed) {
        interleaved_ = std::make_unique<float[]>(static_cast<std::size_t>(needed));
        interleavedCapacity_ = needed;
    }
    const sf_count_t read = sf_readf_float(file_, interleaved_.get(), frames);
    if (read < frames && sf_error(file_) != SF_ERR_NO_ERROR) {
        return std::unexpected(QString::fromUtf8(sf_strerror(file_)));
    }
    for (sf_count_t i = 0; i < read; ++i) {
        out[i] = interleaved_[static_cast<std::size_t>(i * channels_)];
    }
    return read;
}

}  // namespace quorix
