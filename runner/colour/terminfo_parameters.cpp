/*
 * Runs the small stack language of terminfo strings. Tokenizer cuts the string into tokens, and
 * expand_parameters executes them one by one, pushing parameters, constants and variables and
 * popping them to calculate and print. For a branch not taken, skip_branch draws tokens from the
 * same Tokenizer, so execution resumes right behind it. A malformed token or a pop from an empty
 * stack fails the whole expansion, and no partial text is returned. without_padding is a separate
 * pass over text.
 */
#include "runner/colour/terminfo_parameters.hpp"

#include <charconv>
#include <vector>

#include "runner/text/unsigned_number.hpp"

namespace runner {

namespace {

constexpr std::size_t max_field = 1000;  // widths beyond this are nonsense, not a terminal's need

struct Format {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    std::size_t width = 0;
    // Optional because none and 0 differ: for the value 0, "%d" prints "0" and "%.0d" prints
    // nothing.
    std::optional<std::size_t> precision;
    char conversion = 'd';
};

enum class Op {
    Text,       // literal bytes
    Print,      // %d %o %x %X %s with their flags
    Char,       // %c
    Param,      // %p1..%p9
    Set,        // %P
    Get,        // %g
    Constant,   // %'c' %{nn}
    Length,     // %l
    Binary,     // %+ %- %* %/ %m %& %| %^ %= %> %< %A %O
    Unary,      // %! %~
    Increment,  // %i
    If,
    Then,
    Else,
    EndIf,
};

// op tells which of the other fields count. text points into the string being read, or at a
// literal for "%%", so a token must not outlive that string.
struct Token {
    Op op = Op::Text;
    std::string_view text;
    char symbol = 0;         // operator or variable letter
    std::int32_t value = 0;  // parameter index or constant
    Format format;
};

// End is reported only between tokens; a string that stops inside one is Malformed.
enum class Next { Token, End, Malformed };

class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : text_(text) {}

    Next next(Token& token) {
        if (pos_ >= text_.size()) return Next::End;
        // Callers reuse one token, so flags and widths of an earlier one must be cleared.
        token = Token{};
        if (text_[pos_] != '%') {
            const std::size_t end = std::min(text_.find('%', pos_), text_.size());
            token.text = text_.substr(pos_, end - pos_);
            pos_ = end;
            return Next::Token;
        }
        ++pos_;
        if (pos_ >= text_.size()) return Next::Malformed;
        const char c = text_[pos_++];
        switch (c) {
        case '%':
            token.text = "%";
            return Next::Token;
        case 'c': token.op = Op::Char; return Next::Token;
        case 'l': token.op = Op::Length; return Next::Token;
        case 'i': token.op = Op::Increment; return Next::Token;
        case '?': token.op = Op::If; return Next::Token;
        case 't': token.op = Op::Then; return Next::Token;
        case 'e': token.op = Op::Else; return Next::Token;
        case ';': token.op = Op::EndIf; return Next::Token;
        case '+': case '-': case '*': case '/': case 'm': case '&': case '|': case '^':
        case '=': case '>': case '<': case 'A': case 'O':
            token.op = Op::Binary;
            token.symbol = c;
            return Next::Token;
        case '!': case '~':
            token.op = Op::Unary;
            token.symbol = c;
            return Next::Token;
        case 'p':
            // The digit is checked here so that value, 0 to 8, can index the nine parameters
            // unchecked.
            if (pos_ >= text_.size() || text_[pos_] < '1' || text_[pos_] > '9') return Next::Malformed;
            token.op = Op::Param;
            token.value = text_[pos_++] - '1';
            return Next::Token;
        case 'P':
        case 'g':
            if (pos_ >= text_.size() || !is_letter(text_[pos_])) return Next::Malformed;
            token.op = c == 'P' ? Op::Set : Op::Get;
            token.symbol = text_[pos_++];
            return Next::Token;
        case '\'':
            // Exactly one byte between quotes: %'A' is 65. The cast below keeps bytes above 127
            // positive.
            if (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '\'') return Next::Malformed;
            token.op = Op::Constant;
            token.value = static_cast<unsigned char>(text_[pos_]);
            pos_ += 2;
            return Next::Token;
        case '{':
            return constant(token);
        default:
            // The character read is already part of the format, a flag, digit or conversion, so it
            // is put back. This also means that text_[pos_] exists when format() starts.
            --pos_;
            return format(token);
        }
    }

private:
    static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    // %{nn}: decimal digits, taken modulo 2^32 like all arithmetic here; one
    // past 64 bits is no number a description means.
    Next constant(Token& token) {
        const auto value = unsigned_number(digits());
        if (!value || pos_ >= text_.size() || text_[pos_] != '}') return Next::Malformed;
        ++pos_;
        token.op = Op::Constant;
        // %{4294967295} becomes -1.
        token.value = static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
        return Next::Token;
    }

    // %[[:]flags][width[.precision]][doxXs]; without the colon, %- and %+
    // are the arithmetic operators, so a leading - or + flag needs it.
    Next format(Token& token) {
        Format& f = token.format;
        if (text_[pos_] == ':') ++pos_;
        // A leading 0 is taken as a flag before the width is read: "%03d" is the zero flag and
        // width 3, while in "%10d" the 0 belongs to the width.
        for (; pos_ < text_.size(); ++pos_) {
            const char c = text_[pos_];
            if (c == '-') f.left = true;
            else if (c == '+') f.plus = true;
            else if (c == ' ') f.space = true;
            else if (c == '#') f.alternate = true;
            else if (c == '0') f.zero = true;
            else break;
        }
        if (!number(f.width)) return Next::Malformed;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            std::size_t precision = 0;
            // A dot without digits means precision 0, as in printf.
            if (!number(precision)) return Next::Malformed;
            f.precision = precision;
        }
        if (pos_ >= text_.size()) return Next::Malformed;
        const char conversion = text_[pos_++];
        if (std::string_view("doxXs").find(conversion) == std::string_view::npos) return Next::Malformed;
        f.conversion = conversion;
        token.op = Op::Print;
        return Next::Token;
    }

    // A width or precision: none leaves `value` as it is.
    bool number(std::size_t& value) {
        const std::string_view text = digits();
        if (text.empty()) return true;
        const auto read = unsigned_number(text);
        // Too large a number fails the expansion and is not cut down; 1000 itself still passes.
        // This bounds how much padding one token can produce.
        if (!read || *read > max_field) return false;
        value = static_cast<std::size_t>(*read);
        return true;
    }

    // The digits from pos_ on, which it passes.
    std::string_view digits() {
        const std::string_view found = leading_digits(text_.substr(pos_));
        pos_ += found.size();
        return found;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Keeps the low 32 bits: 2147483647 + 1 becomes -2147483648. The detour through unsigned types
// avoids signed overflow, which would be undefined.
std::int32_t wrap(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

// The operands are widened first, so that no sum or product overflows and the lowest int divided
// by -1 is defined: it gives 2147483648, which wraps back to the lowest int. Division and
// remainder by zero give 0 and do not fail the expansion.
std::int32_t apply(char op, std::int32_t a, std::int32_t b) {
    const std::int64_t x = a;
    const std::int64_t y = b;
    switch (op) {
    case '+': return wrap(x + y);
    case '-': return wrap(x - y);
    case '*': return wrap(x * y);
    case '/': return y == 0 ? 0 : wrap(x / y);
    case 'm': return y == 0 ? 0 : wrap(x % y);
    case '&': return a & b;
    case '|': return a | b;
    case '^': return a ^ b;
    case '=': return a == b ? 1 : 0;
    case '>': return a > b ? 1 : 0;
    case '<': return a < b ? 1 : 0;
    case 'A': return a != 0 && b != 0 ? 1 : 0;
    case 'O': return a != 0 || b != 0 ? 1 : 0;
    default: return 0;
    }
}

std::string digits_of(std::uint64_t value, int base, bool upper) {
    // The longest case, 64 bits in octal, takes 22 characters, so to_chars cannot run out of room.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, base).ptr;
    std::string digits(buffer, end);
    if (upper) {
        for (char& c : digits) {
            if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return digits;
}

// printf's rules for %d, %o, %x and %X on a 32-bit int.
std::string print_number(std::int32_t value, const Format& f) {
    std::string prefix;
    std::string digits;
    if (f.conversion == 'd') {
        // Widened before the sign is changed, because -2147483648 has no positive counterpart in
        // 32 bits.
        const std::int64_t wide = value;
        digits = digits_of(static_cast<std::uint64_t>(wide < 0 ? -wide : wide), 10, false);
        if (wide < 0) prefix = "-";
        else if (f.plus) prefix = "+";
        else if (f.space) prefix = " ";
    } else {
        // Octal and hexadecimal show the bit pattern, so -1 in %x is "ffffffff" without a sign.
        const auto bits = static_cast<std::uint32_t>(value);
        digits = digits_of(bits, f.conversion == 'o' ? 8 : 16, f.conversion == 'X');
    }
    // Precision is a minimum number of digits: "%.3d" prints 7 as "007". It comes before the "#"
    // step, which looks at the first digit.
    if (f.precision) {
        if (*f.precision == 0 && value == 0) digits.clear();
        if (digits.size() < *f.precision) digits.insert(0, *f.precision - digits.size(), '0');
    }
    if (f.alternate) {
        // Adds a 0 only where none leads yet: 8 is "010" both with "%#o" and with "%#.3o".
        if (f.conversion == 'o' && (digits.empty() || digits[0] != '0')) digits.insert(0, "0");
        if ((f.conversion == 'x' || f.conversion == 'X') && value != 0) prefix = f.conversion == 'x' ? "0x" : "0X";
    }
    const std::size_t size = prefix.size() + digits.size();
    // For -42 in width 5, the plain form gives "  -42", the left flag "-42  " and the zero flag
    // "-0042", with the zeros behind the sign. Left wins over zero, and a precision switches the
    // zero flag off.
    if (size >= f.width) return prefix + digits;
    const std::size_t fill = f.width - size;
    if (f.left) return prefix + digits + std::string(fill, ' ');
    if (f.zero && !f.precision) return prefix + std::string(fill, '0') + digits;
    return std::string(fill, ' ') + prefix + digits;
}

// Passes over a branch not taken: to the matching %e (when `to_else`) or %;
// of this level, or to the end of the string.
bool skip_branch(Tokenizer& tokens, bool to_else) {
    // Counts the %? opened inside the skipped part, so that their %e and %; are not taken for this
    // level's. The token that ends the skip is consumed too.
    std::size_t depth = 0;
    Token token;
    for (;;) {
        switch (tokens.next(token)) {
        // A conditional may be left open: the string's end closes it.
        case Next::End: return true;
        case Next::Malformed: return false;
        case Next::Token: break;
        }
        if (token.op == Op::If) {
            ++depth;
        } else if (token.op == Op::EndIf) {
            if (depth == 0) return true;
            --depth;
        } else if (token.op == Op::Else && to_else && depth == 0) {
            return true;
        }
    }
}

}  // namespace

std::optional<std::string> expand_parameters(std::string_view text, std::span<const std::int32_t> parameters,
                                             TerminfoVariables& variables) {
    // Parameters not passed read as 0, and those past the ninth are ignored.
    std::array<std::int32_t, 9> params{};
    for (std::size_t i = 0; i < params.size() && i < parameters.size(); ++i) params[i] = parameters[i];
    // Lower-case variables start at 0 in each call; upper-case ones live in the caller's variables
    // and keep their values between calls.
    std::array<std::int32_t, 26> dynamic{};
    std::vector<std::int32_t> stack;
    std::string out;
    // False on an empty stack, with value left as it was; the callers below turn that into a
    // failed expansion.
    const auto pop = [&stack](std::int32_t& value) {
        if (stack.empty()) return false;
        value = stack.back();
        stack.pop_back();
        return true;
    };

    Tokenizer tokens(text);
    Token token;
    for (;;) {
        switch (tokens.next(token)) {
        case Next::End: return out;
        case Next::Malformed: return std::nullopt;
        case Next::Token: break;
        }
        std::int32_t a = 0;
        std::int32_t b = 0;
        switch (token.op) {
        case Op::Text:
            out += token.text;
            break;
        case Op::Print:
            // Parameters are numbers only, so there is never a string to print.
            if (token.format.conversion == 's' || !pop(a)) return std::nullopt;
            out += print_number(a, token.format);
            break;
        case Op::Char:
            if (!pop(a)) return std::nullopt;
            // Only the low byte is written, so 321 gives the same "A" as 65.
            out += static_cast<char>(static_cast<unsigned char>(static_cast<std::uint32_t>(a) & 0xFFU));
            break;
        case Op::Param:
            stack.push_back(params[static_cast<std::size_t>(token.value)]);
            break;
        case Op::Set:
        case Op::Get: {
            // The tokenizer lets only ASCII letters through, so either index lies between 0 and
            // 25.
            const bool is_static = token.symbol >= 'A' && token.symbol <= 'Z';
            auto& slot = is_static ? variables.statics[static_cast<std::size_t>(token.symbol - 'A')]
                                   : dynamic[static_cast<std::size_t>(token.symbol - 'a')];
            if (token.op == Op::Get) {
                stack.push_back(slot);
            } else if (!pop(slot)) {
                return std::nullopt;
            }
            break;
        }
        case Op::Constant:
            stack.push_back(token.value);
            break;
        case Op::Length:
            return std::nullopt;
        case Op::Binary:
            // The right operand was pushed last and comes off first: "%p1%{8}%-" with parameter 9
            // computes 9 - 8 = 1.
            if (!pop(b) || !pop(a)) return std::nullopt;
            stack.push_back(apply(token.symbol, a, b));
            break;
        case Op::Unary:
            if (!pop(a)) return std::nullopt;
            stack.push_back(token.symbol == '!' ? (a == 0 ? 1 : 0) : ~a);
            break;
        case Op::Increment:
            // Changes the parameters themselves, so later %p1 and %p2 push the raised values while
            // those already on the stack stay. Used for positions that the terminal counts from 1.
            params[0] = wrap(std::int64_t{params[0]} + 1);
            params[1] = wrap(std::int64_t{params[1]} + 1);
            break;
        // Nothing to do: the condition after %? is ordinary code that leaves its result on the
        // stack for %t.
        case Op::If:
        case Op::EndIf:
            break;
        case Op::Then:
            if (!pop(a)) return std::nullopt;
            // Execution goes on behind the %e, which may hold another condition with its own %t;
            // that is how else-if chains work without extra nesting. Without a %e, the skip ends
            // at %;.
            if (a == 0 && !skip_branch(tokens, true)) return std::nullopt;
            break;
        case Op::Else:
            // Reached at the end of a branch taken: the rest up to %; is not.
            if (!skip_branch(tokens, false)) return std::nullopt;
            break;
        }
    }
}

std::string without_padding(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // compare() shortens its range at the end of the text, so a final "$" just does not match.
        if (text.compare(i, 2, "$<") == 0) {
            std::size_t j = i + 2;
            std::size_t digits = leading_digits(text.substr(j)).size();
            j += digits;
            if (j < text.size() && text[j] == '.') {
                const std::size_t fraction = leading_digits(text.substr(j + 1)).size();
                digits += fraction;
                j += 1 + fraction;
            }
            while (j < text.size() && (text[j] == '*' || text[j] == '/')) ++j;
            if (digits > 0 && j < text.size() && text[j] == '>') {
                i = j + 1;
                continue;
            }
        }
        // After a failed match only the "$" is copied and the scan goes on at the next character,
        // so a delay starting further on is still found.
        out += text[i++];
    }
    return out;
}

}  // namespace runner
