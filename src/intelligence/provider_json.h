#pragma once

#include <nlohmann/json_fwd.hpp>

namespace quorix {

// The JSON of provider requests and replies (keys keep their order). Headers name it through this
// declaration only; the files that build or read JSON include <nlohmann/json.hpp> themselves.
using Json = nlohmann::ordered_json;

}  // namespace quorix
