// native_zorl_pages: one page for a sharded run. Reads the page each shard
// wrote (NATIVE_ZORL_HTML_REPORT) and writes one page with every test once:
//
//   native_zorl_pages OUTPUT SHARD_PAGE...
//
// Exit status 0 when the page was written, 2 for a wrong call, 1 for a page
// that cannot be read or is not a run's page, or an output that cannot be
// written (nothing is written then).
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "platform/arguments.hpp"
#include "platform/io_error.hpp"
#include "platform/output_file.hpp"
#include "platform/path_text.hpp"
#include "platform/system.hpp"
#include "runner/ci/page_merge.hpp"

namespace {

// A shard's page keeps within some 17 MiB; far more is no such page.
constexpr std::streamoff page_limit = std::streamoff{64} << 20;

int refuse(const std::string& message, int status) {
    platform::write_stderr("error: " + message + "\n");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (auto& arg : platform::process_arguments(argc, argv)) {
        if (!arg) {
            return refuse("an argument is not valid Unicode text", 2);
        }
        args.push_back(std::move(*arg));
    }
    if (args.size() < 3) {
        return refuse("usage: native_zorl_pages OUTPUT SHARD_PAGE...", 2);
    }
    const std::vector<std::string> names(args.begin() + 2, args.end());
    std::vector<std::string> pages;
    for (const auto& name : names) {
        std::ifstream file(platform::path_from_utf8(name), std::ios::binary | std::ios::ate);
        const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : -1;
        if (size < 0 || size > page_limit) {
            return refuse("`" + name + "` cannot be read as a run's page", 1);
        }
        std::string page(static_cast<std::size_t>(size), '\0');
        file.seekg(0);
        if (!file.read(page.data(), size)) {
            return refuse("`" + name + "` cannot be read as a run's page", 1);
        }
        pages.push_back(std::move(page));
    }
    auto merged = runner::merged_page(pages, names);
    if (const auto* error = std::get_if<runner::PageMergeError>(&merged)) {
        return refuse(error->message, 1);
    }
    try {
        platform::OutputFile output(args[1]);
        output.write(std::get<std::string>(merged));
    } catch (const platform::IoError& error) {
        return refuse("`" + args[1] + "` cannot be written: " + error.description(), 1);
    }
    return 0;
}
