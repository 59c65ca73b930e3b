#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Just enough JSON for the perch records: writing strings and reading one flat object.
namespace zorl::json {

/// `text` as a JSON string literal, quotes included; bytes from 0x80 up pass unchanged.
[[nodiscard]] std::string quote(std::string_view text);

enum class Kind { String, Number, Boolean, Null, Compound };

/// A top-level member value: strings decoded, numbers, booleans and null as written,
/// arrays and objects checked for syntax only.
struct Value {
    Kind kind = Kind::Null;
    std::string text;
};

using Members = std::vector<std::pair<std::string, Value>>;

/// The members of the one JSON object that `document` holds (surrounding white space allowed),
/// in document order; nullopt when `document` is anything else.
[[nodiscard]] std::optional<Members> parse_object(std::string_view document);

} // namespace zorl::json
