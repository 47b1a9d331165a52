// Sets environment variables for a scope (a null value unsets one) and puts back what they were
// when the scope ends: the locale variables of tests that read the system language or locale.
#pragma once

#include <stdlib.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ScopedLocaleVariables {
public:
    ScopedLocaleVariables(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (auto [name, value] : values) {
            const char* old = getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    ~ScopedLocaleVariables() {
        for (const auto& [name, old] : saved_) {
            if (old)
                setenv(name, old->c_str(), 1);
            else
                unsetenv(name);
        }
    }
    ScopedLocaleVariables(const ScopedLocaleVariables&) = delete;
    ScopedLocaleVariables& operator=(const ScopedLocaleVariables&) = delete;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};
