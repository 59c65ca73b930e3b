/*
 * Parses a JSON object into a flat list of its members and quotes text as JSON strings.
 * parse_object() runs a Reader, whose methods all advance one shared cursor over the text. Each
 * reports a mismatch by its result, and the first one that no alternative can match ends the whole
 * parse without a partial list. Nested objects and arrays are checked for form, but their contents
 * are not kept.
 */
#include "zorl/json.hpp"

#include <cstdint>

namespace zorl::json {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Chooses one to four bytes by range; the first byte carries the highest bits and each further one
// six more. 0x20AC becomes E2 82 AC. The code must not be a surrogate, which string() makes sure
// of.
void append_utf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<Members> document()
    {
        skip_space();
        if (!consume('{')) {
            return std::nullopt;
        }
        Members members;
        skip_space();
        // An empty object is handled apart because the loop demands a key each time round. For the
        // same reason a trailing comma, as in {"a":1,}, is refused.
        if (!consume('}')) {
            do {
                skip_space();
                std::string key;
                if (!string(key)) {
                    return std::nullopt;
                }
                skip_space();
                if (!consume(':')) {
                    return std::nullopt;
                }
                skip_space();
                Value value;
                if (!member_value(value)) {
                    return std::nullopt;
                }
                // Members keep the order of the text, and a repeated key is stored again rather
                // than replaced or refused.
                members.emplace_back(std::move(key), std::move(value));
                skip_space();
            } while (consume(','));
            if (!consume('}')) {
                return std::nullopt;
            }
        }
        skip_space();
        // Anything but white space after the closing brace makes the document invalid.
        if (pos_ != text_.size()) {
            return std::nullopt;
        }
        return members;
    }

private:
    // Nested values are only checked; the bound keeps a hostile file from exhausting the stack.
    static constexpr int max_depth = 64;

    // The first character decides how to read the value. A string's text is stored decoded, while
    // numbers and literals keep their spelling, so 1.50 stays "1.50". For a compound value the
    // text is not set.
    bool member_value(Value& value)
    {
        const char c = peek();
        if (c == '"') {
            value.kind = Kind::String;
            return string(value.text);
        }
        if (c == '{' || c == '[') {
            value.kind = Kind::Compound;
            return skip_value(1);
        }
        const std::size_t start = pos_;
        if (literal("true") || literal("false")) {
            value.kind = Kind::Boolean;
        } else if (literal("null")) {
            value.kind = Kind::Null;
        } else if (number()) {
            value.kind = Kind::Number;
        } else {
            return false;
        }
        value.text = std::string(text_.substr(start, pos_ - start));
        return true;
    }

    bool skip_value(int depth)
    {
        // The member's own value is level 1 and whatever a container holds is one deeper. A value
        // at level 65 is refused, even a plain number.
        if (depth > max_depth) {
            return false;
        }
        skip_space();
        const char c = peek();
        if (c == '"') {
            // Decoded into a throwaway so that nested strings pass the same checks as top-level
            // ones.
            std::string ignored;
            return string(ignored);
        }
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++pos_;
            skip_space();
            if (consume(close)) {
                return true;
            }
            do {
                skip_space();
                if (c == '{') {
                    std::string ignored;
                    if (!string(ignored)) {
                        return false;
                    }
                    skip_space();
                    if (!consume(':')) {
                        return false;
                    }
                }
                if (!skip_value(depth + 1)) {
                    return false;
                }
                skip_space();
            } while (consume(','));
            return consume(close);
        }
        return literal("true") || literal("false") || literal("null") || number();
    }

    // Appends the decoded text to out. On failure the cursor and out are left where they were,
    // which does no harm because callers then give up the whole document.
    bool string(std::string& out)
    {
        if (!consume('"')) {
            return false;
        }
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') {
                return true;
            }
            // The cast is needed where char is signed: a UTF-8 byte such as 0xC3 would be negative
            // there and pass for a control character. Bytes from 0x80 up are copied without
            // checking that they form valid UTF-8.
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) {
                return false;
            }
            const char e = text_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t code = 0;
                if (!hex4(code)) {
                    return false;
                }
                // Characters beyond 0xFFFF are written as two escapes, a high half and then a low
                // one. Either half alone stands for no character and fails the parse.
                if (code >= 0xD800 && code <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (!consume('\\') || !consume('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                        return false;
                    }
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    return false;
                }
                append_utf8(out, code);
                break;
            }
            default: return false;
            }
        }
        return false;
    }

    // Digits are added to what code already holds, so it must be 0 on entry.
    bool hex4(std::uint32_t& code)
    {
        // The cursor never passes the end, so this unsigned subtraction cannot wrap.
        if (text_.size() - pos_ < 4) {
            return false;
        }
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            std::uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
            code = code * 16 + digit;
        }
        return true;
    }

    // Puts the cursor back on failure. A number may end before the text does: in 01 the 0 is
    // accepted, and the 1 then fails where the caller expects a comma or a closing bracket.
    bool number()
    {
        const std::size_t start = pos_;
        consume('-');
        if (consume('0')) {
            // no further integer digits after a leading zero
        } else if (digits() == 0) {
            pos_ = start;
            return false;
        }
        // Digits are required only once the point has been consumed, so 1 passes and "1." does
        // not.
        if (consume('.') && digits() == 0) {
            pos_ = start;
            return false;
        }
        if (consume('e') || consume('E')) {
            if (!consume('+')) {
                consume('-');
            }
            if (digits() == 0) {
                pos_ = start;
                return false;
            }
        }
        return true;
    }

    std::size_t digits()
    {
        std::size_t count = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            ++pos_;
            ++count;
        }
        return count;
    }

    bool literal(std::string_view word)
    {
        // Compares a prefix only: "trueish" matches "true", and the rest fails at the caller's
        // next step. The cursor moves on a match alone, so words can be tried in turn.
        if (text_.substr(pos_, word.size()) != word) {
            return false;
        }
        pos_ += word.size();
        return true;
    }

    void skip_space()
    {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // Gives '\0' at the end of the text, which is none of the characters the callers look for.
    [[nodiscard]] char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

    bool consume(char c)
    {
        if (peek() != c || pos_ >= text_.size()) {
            return false;
        }
        ++pos_;
        return true;
    }

    // A view, not a copy: the text must outlive the Reader. The members returned own their
    // strings.
    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

std::string quote(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                const auto byte = static_cast<unsigned char>(c);
                out += "\\u00";
                out += hex_digits[byte >> 4];
                out += hex_digits[byte & 0x0F];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::optional<Members> parse_object(std::string_view document)
{
    return Reader(document).document();
}

} // namespace zorl::json
