// Fuzzes the reading of compiled terminal descriptions and the expansion of
// parameterized strings. The whole input is read as a description; it is also
// expanded as a string with parameters taken from its first bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runner/colour/colour.hpp"
#include "runner/colour/terminfo_file.hpp"
#include "runner/colour/terminfo_parameters.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (auto description = runner::read_terminal_description(input)) {
        runner::TerminalColours colours(std::move(*description));
        for (std::int32_t colour = 0; colour < 16; ++colour) (void)colours.foreground(colour);
        (void)colours.reset();
    }

    std::int32_t parameters[9] = {};
    for (std::size_t i = 0; i < 9 && i < size; ++i) parameters[i] = static_cast<std::int8_t>(data[i]);
    runner::TerminfoVariables variables;
    if (const auto expanded = runner::expand_parameters(input, parameters, variables)) {
        (void)runner::without_padding(*expanded);
    }
    return 0;
}
