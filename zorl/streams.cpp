/*
 * Reads a whole message from standard input and writes bytes to standard output, turning stream
 * failures into Error.
 */
#include "zorl/streams.hpp"

#include "zorl/error.hpp"
#include "zorl/message.hpp"

#include <cstdio>
#include <iostream>

namespace zorl {

std::string read_body()
{
    std::string body;
    char chunk[16 * 1024];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, stdin);
        body.append(chunk, got);
        // Tested after each chunk, so endless input is stopped at most one chunk past the limit. A
        // body of exactly message_limit bytes passes.
        if (body.size() > message_limit) {
            throw Error("the message is larger than " + std::to_string(message_limit) +
                        " bytes; nothing was delivered");
        }
        // A short count alone does not tell the end of input from a failure, so both indicators
        // are asked, the error first.
        if (got < sizeof chunk) {
            if (std::ferror(stdin) != 0) {
                throw Error("cannot read the message from standard input; nothing was delivered");
            }
            if (std::feof(stdin) != 0) {
                return body;
            }
        }
    }
}

void write_stdout(std::string_view bytes)
{
    // Through std::cout, so that nothing written before is reordered with these bytes.
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    // Tested after the flush, because a failed write may show only when the buffer is emptied.
    if (!std::cout) {
        throw Error("cannot write to standard output");
    }
}

} // namespace zorl
