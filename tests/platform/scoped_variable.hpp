#pragma once
// An environment variable of the test process, set for one test and removed
// again at its end.

#include <string>
#include <utility>

#ifdef _WIN32
#include "platform/windows.hpp"
#else
#include <stdlib.h>
#endif

class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) { set(value.c_str()); }
    ~ScopedVariable() { set(nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Null removes the variable.
    void set(const char* value) {
#ifdef _WIN32
        // The system's environment, which children inherit; the C runtime keeps a copy of its own.
        SetEnvironmentVariableW(platform::to_wide(name_).c_str(),
                                value != nullptr ? platform::to_wide(value).c_str() : nullptr);
#else
        if (value != nullptr) {
            setenv(name_.c_str(), value, 1);
        } else {
            unsetenv(name_.c_str());
        }
#endif
    }

    std::string name_;
};
