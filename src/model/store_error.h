#pragma once

#include <QString>

namespace quorix {

// What went wrong in the store. `message` carries SQLite's own text where there is one.
struct StoreError {
    enum class Code {
        openFailed,        // the database could not be opened or its schema could not be made
        schemaMismatch,    // the file holds another schema version
        saveFailed,        // a save was rolled back; the context still holds its pending changes
        fetchFailed,       // a fetch or count could not be run
        invalidRequest,    // a descriptor or call the store cannot honour (no SQL was run)
    };

    Code code = Code::fetchFailed;
    QString message;

    // "save failed: disk I/O error" and the like; what callers append to their own messages.
    QString description() const;
};

}  // namespace quorix
