#pragma once

#include <stdexcept>
#include <string>

namespace zorl {

/// A failure the tool reports as "zorl: <message>" with exit status 1.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A rejected command line: the message, then the usage text, exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A failure that already wrote its own lines to standard error; carries the exit status.
class Reported : public std::exception {
public:
    explicit Reported(int status) : status_(status) {}
    [[nodiscard]] int status() const noexcept { return status_; }
    [[nodiscard]] const char* what() const noexcept override { return "reported failure"; }

private:
    int status_;
};

/// Exit statuses of the tool.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_timed_out = 3;

} // namespace zorl
