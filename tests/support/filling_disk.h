#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quorix::test {

// A folder whose disk fills up while a file in it is open and is freed again.
class FillingDisk {
public:
    virtual ~FillingDisk() = default;
    // Empty when the disk could not be set up; `skipReason()` says why.
    virtual QString folder() const = 0;
    virtual const std::string& skipReason() const = 0;
    // Fills the disk, so that `openFile` (a file in the folder) cannot grow and no new file can
    // take more than a few bytes.
    virtual bool fill(const QString& openFile) = 0;
    virtual void free() = 0;
};

// A 1 MiB tmpfs of its own: filled by a file that takes every page left. Mounting needs root
// (CAP_SYS_ADMIN); without it the disk is not set up.
class SmallTmpfs final : public FillingDisk {
public:
    SmallTmpfs() {
        mountPoint_ = dir_.filePath(QStringLiteral("disk"));
        QDir().mkpath(mountPoint_);
        if (::mount("tmpfs", QFile::encodeName(mountPoint_).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
            skipReason_ = std::string("a tmpfs cannot be mounted here (root with CAP_SYS_ADMIN is needed): ") +
                          std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallTmpfs() override {
        if (mounted_) ::umount2(QFile::encodeName(mountPoint_).constData(), MNT_DETACH);
    }
    QString folder() const override { return mounted_ ? mountPoint_ : QString(); }
    const std::string& skipReason() const override { return skipReason_; }
    bool fill(const QString&) override {
        const int fd = ::open(QFile::encodeName(filler()).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        // Whole pages first, then ever smaller pieces until not one byte more fits.
        const std::string page(4096, 'x');
        int error = 0;
        for (std::size_t piece = page.size(); piece >= 1; piece /= 2) {
            while (::write(fd, page.data(), piece) > 0) {
            }
            error = errno;
        }
        ::close(fd);
        return error == ENOSPC;
    }
    void free() override { QFile::remove(filler()); }

private:
    QString filler() const { return QDir(mountPoint_).filePath(QStringLiteral("filler")); }
    QTemporaryDir dir_;
    QString mountPoint_;
    bool mounted_ = false;
    std::string skipReason_;
};

// A file-size limit on the process (SIGXFSZ ignored): writes past it fail (EFBIG) as they would on
// a full disk, after writing what fits. The limit lies 6 bytes past the end of the open file, so a
// failed write of samples leaves a piece of a sample behind. Needs no privileges.
class FileSizeLimit final : public FillingDisk {
public:
    ~FileSizeLimit() override { free(); }
    QString folder() const override { return dir_.path(); }
    const std::string& skipReason() const override { return skipReason_; }
    bool fill(const QString& openFile) override {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        if (::getrlimit(RLIMIT_FSIZE, &original_) != 0) return false;
        rlimit limited = original_;
        limited.rlim_cur = static_cast<rlim_t>(QFileInfo(openFile).size() + 6);
        filled_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
        return filled_;
    }
    void free() override {
        if (!filled_) return;
        ::setrlimit(RLIMIT_FSIZE, &original_);
        std::signal(SIGXFSZ, previousHandler_);
        filled_ = false;
    }

private:
    QTemporaryDir dir_;
    std::string skipReason_;
    rlimit original_{};
    void (*previousHandler_)(int) = SIG_DFL;
    bool filled_ = false;
};

// The disks above by name, for tests that run on each: "tmpfs" or "fileSizeLimit".
inline std::unique_ptr<FillingDisk> makeFillingDisk(const std::string& kind) {
    if (kind == "tmpfs") return std::make_unique<SmallTmpfs>();
    return std::make_unique<FileSizeLimit>();
}

}  // namespace quorix::test
