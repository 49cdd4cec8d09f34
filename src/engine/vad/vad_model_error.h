#pragma once

#include <string>

namespace quorix {

// Why a voice-activity detector could not be made. `message` names the offending part of the file.
struct VadModelError {
    enum class Kind {
        BadOptions,       // the detector options are out of range
        Unreadable,       // the file cannot be opened or read, or is implausibly large
        NotAModel,        // wrong magic number or model name
        BadHyperParameters,
        BadTensor,        // a tensor record with a bad header, unknown name, wrong shape or bad values
        MissingTensor,
        Truncated,        // the file ends inside a record
    };
    Kind kind;
    std::string message;
};

}  // namespace quorix
