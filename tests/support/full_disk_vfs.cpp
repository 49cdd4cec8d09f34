/*
 * Layers a SQLite file system over the default one, forwarding calls to it except where a write
 * must fail or a mapped page is refused. install() fills the two method tables and registers the
 * layer; from then on openFile gives each file our table, and every file call finds the lower file
 * through real(). The full-disk switch is shared by the whole process, while the count of sleeps
 * is kept per thread.
 */
#include "support/full_disk_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace quorix::test {
namespace {

// Atomic because a test may flip it on one thread while a connection writes on another.
std::atomic<bool> diskFull{false};
thread_local int lockWaits = 0;
// Set in install() before the layer is registered, and needed by every forwarding call that opens,
// deletes or looks up files.
sqlite3_vfs* lower = nullptr;
sqlite3_vfs layer;
sqlite3_io_methods methods;

// Our file: the flags it was opened with, then the lower file system's own file.
struct LayeredFile {
    // Must stay the first member: SQLite hands out sqlite3_file pointers, and the casts to
    // LayeredFile rely on both starting at the same address.
    sqlite3_file base;
    int flags;
};

// SQLite allocates szOsFile bytes for a file, and install() makes that the sum of both parts, so
// the lower file begins right after ours. With 8-byte pointers that is offset 16: 8 for base, 4
// for flags, 4 of padding.
sqlite3_file* real(sqlite3_file* file) {
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(LayeredFile));
}

// Tests the flags given at open, so rollback journals and temporary files are not refused even
// while the disk is full.
bool guarded(sqlite3_file* file) {
    return (reinterpret_cast<LayeredFile*>(file)->flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL)) != 0;
}

int closeFile(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
int readFile(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
    return real(f)->pMethods->xRead(real(f), data, amount, offset);
}
int writeFile(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    // Returns before the lower file is touched, so a refused write leaves no partial data behind.
    if (diskFull.load() && guarded(f)) return SQLITE_FULL;
    return real(f)->pMethods->xWrite(real(f), data, amount, offset);
}
// Truncating passes through on a full disk too, as it is not checked against diskFull.
int truncateFile(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
int syncFile(sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); }
int fileSize(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
int lockFile(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
int unlockFile(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int checkReservedLock(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int fileControl(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int sectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int deviceCharacteristics(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int shmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
}
int shmLock(sqlite3_file* f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); }
void shmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int shmUnmap(sqlite3_file* f, int deleteFlag) { return real(f)->pMethods->xShmUnmap(real(f), deleteFlag); }
// No memory-mapped pages: every write goes through writeFile.
int fetchPage(sqlite3_file*, sqlite3_int64, int, void** out) {
    *out = nullptr;
    return SQLITE_OK;
}
int unfetchPage(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

int openFile(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* layered = reinterpret_cast<LayeredFile*>(file);
    // SQLite calls xClose only on a file whose pMethods is set, so it stays null until the lower
    // open has succeeded.
    layered->base.pMethods = nullptr;
    layered->flags = flags;
    // The lower file system gets itself as first argument, not the layer, because its functions
    // may rely on their own structure's data.
    const int rc = lower->xOpen(lower, name, real(file), flags, outFlags);
    if (rc != SQLITE_OK) return rc;
    if (real(file)->pMethods == nullptr) return rc;
    layered->base.pMethods = &methods;
    return rc;
}

}  // namespace

void FullDiskVfs::install() {
    static std::once_flag once;
    std::call_once(once, [] {
        lower = sqlite3_vfs_find(nullptr);
        // Starting from a copy keeps the lower file system's limits, such as its longest path
        // name; the fields that must differ are replaced below.
        layer = *lower;
        layer.iVersion = 1;  // the time through xCurrentTime; no system-call overrides
        layer.szOsFile = static_cast<int>(sizeof(LayeredFile)) + lower->szOsFile;
        layer.zName = "quorix-full-disk";
        layer.pNext = nullptr;
        layer.xOpen = openFile;
        layer.xDelete = [](sqlite3_vfs*, const char* name, int sync) { return lower->xDelete(lower, name, sync); };
        layer.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
            return lower->xAccess(lower, name, flags, out);
        };
        layer.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out) {
            return lower->xFullPathname(lower, name, size, out);
        };
        layer.xDlOpen = [](sqlite3_vfs*, const char* name) { return lower->xDlOpen(lower, name); };
        layer.xDlError = [](sqlite3_vfs*, int size, char* out) { lower->xDlError(lower, size, out); };
        layer.xDlSym = [](sqlite3_vfs*, void* handle, const char* symbol) { return lower->xDlSym(lower, handle, symbol); };
        layer.xDlClose = [](sqlite3_vfs*, void* handle) { lower->xDlClose(lower, handle); };
        layer.xRandomness = [](sqlite3_vfs*, int size, char* out) { return lower->xRandomness(lower, size, out); };
        // SQLite sleeps when it waits: in the busy handler, between tries for a lock another
        // connection holds.
        layer.xSleep = [](sqlite3_vfs*, int micros) {
            ++lockWaits;
            return lower->xSleep(lower, micros);
        };
        layer.xCurrentTime = [](sqlite3_vfs*, double* out) { return lower->xCurrentTime(lower, out); };
        layer.xGetLastError = [](sqlite3_vfs*, int size, char* out) { return lower->xGetLastError(lower, size, out); };

        std::memset(&methods, 0, sizeof(methods));
        // SQLite looks at the shared-memory methods from version 2 on and at xFetch and xUnfetch
        // from version 3, so a lower number would leave those entries unused.
        methods.iVersion = 3;
        methods.xClose = closeFile;
        methods.xRead = readFile;
        methods.xWrite = writeFile;
        methods.xTruncate = truncateFile;
        methods.xSync = syncFile;
        methods.xFileSize = fileSize;
        methods.xLock = lockFile;
        methods.xUnlock = unlockFile;
        methods.xCheckReservedLock = checkReservedLock;
        methods.xFileControl = fileControl;
        methods.xSectorSize = sectorSize;
        methods.xDeviceCharacteristics = deviceCharacteristics;
        methods.xShmMap = shmMap;
        methods.xShmLock = shmLock;
        methods.xShmBarrier = shmBarrier;
        methods.xShmUnmap = shmUnmap;
        methods.xFetch = fetchPage;
        methods.xUnfetch = unfetchPage;
        // Registered last, once both tables are complete, because connections may open through it
        // from here on. The 1 makes it the default.
        sqlite3_vfs_register(&layer, 1);
    });
}

// Connections that are already open see the change at their next write.
void FullDiskVfs::setFull(bool full) { diskFull.store(full); }

int FullDiskVfs::lockWaitsOnThisThread() { return lockWaits; }

}  // namespace quorix::test
