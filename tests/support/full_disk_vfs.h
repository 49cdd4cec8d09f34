#pragma once

namespace quorix::test {

// A full disk for the store's real files: a SQLite file system layered over the default one and
// made the process default, whose writes to databases and their write-ahead logs fail with
// SQLITE_FULL while the disk is full, as on a filesystem with no space left (reads, locks and
// the shared-memory index go on working). Everything else passes through unchanged, but the
// sleeps of a connection waiting for a lock another connection holds are counted per thread, so a
// test tells a save that waits for a lock from one that fails at once.
class FullDiskVfs {
public:
    // Registers the layer as the default file system, once; connections opened afterwards use it.
    static void install();
    static void setFull(bool full);
    // How often connections on the calling thread have slept waiting for a lock.
    static int lockWaitsOnThisThread();
};

}  // namespace quorix::test
