#pragma once

#include <string_view>

#include <kvsys/status.h>
#include <nlohmann/json.hpp>

namespace kvfeed {

// Deeper documents are refused while they are read: nlohmann copies and prints values recursively, so a deep one
// would exhaust the stack later, wherever it is first copied.
constexpr int maxJsonDepth = 64;

// The JSON document in text; Invalid, saying which, when it is not valid JSON or nests arrays and objects deeper
// than maxJsonDepth. Never throws. Json is nlohmann::json or nlohmann::ordered_json.
template<typename Json = nlohmann::json> kvsys::Result<Json> parseJson(std::string_view text);

extern template kvsys::Result<nlohmann::json> parseJson(std::string_view);
extern template kvsys::Result<nlohmann::ordered_json> parseJson(std::string_view);

} // namespace kvfeed
