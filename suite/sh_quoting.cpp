/*
 * Builds shell words: typed_word leaves plain words bare and passes the others to sh_quoted, which
 * turns it's into 'it'\''s'.
 */
#include "suite/sh_quoting.hpp"

namespace suite {

std::string sh_quoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string typed_word(std::string_view word) {
    // An empty word must be quoted as well: left bare, it would vanish from the command line.
    const bool bare = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                              "0123456789-_./:=@%+,") == std::string_view::npos;
    return bare ? std::string(word) : sh_quoted(word);
}

}  // namespace suite
