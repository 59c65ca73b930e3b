// A program that leaves the console as the suite does while it reports (code
// page UTF-8, a colour set), then ends without exit(): by an uncaught
// exception ("throw") or by an access violation ("crash"). The console test
// checks that the console is put back all the same.
//
//   console_crash throw|crash
#include <memory>
#include <stdexcept>
#include <string_view>

#include "platform/console.hpp"
#include "platform/system.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const std::unique_ptr<platform::ConsoleColours> console = platform::stdout_console();
    if (console != nullptr) {
        console->set_foreground(1);
    }
    platform::write_stdout("coloured, in UTF-8: \xc3\xa4\n");
    if (std::string_view(argv[1]) == "throw") {
        throw std::runtime_error("not caught");
    }
    volatile int* const nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
