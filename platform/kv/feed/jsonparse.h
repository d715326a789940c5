#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kvfeed {

// Deeper documents are refused while they are read: nlohmann copies and prints values recursively, so a deep one
// would exhaust the stack later, wherever it is first copied.
constexpr int maxJsonDepth = 64;

// The JSON document in text, or no value when it is not valid JSON or nests arrays and objects deeper than
// maxJsonDepth; error then says which. Never throws. Json is nlohmann::json or nlohmann::ordered_json.
template<typename Json = nlohmann::json>
std::optional<Json> parseJson(std::string_view text, std::string* error = nullptr);

extern template std::optional<nlohmann::json> parseJson(std::string_view, std::string*);
extern template std::optional<nlohmann::ordered_json> parseJson(std::string_view, std::string*);

} // namespace kvfeed
