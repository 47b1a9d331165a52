// A scratch folder for targets that work on real files: made once under the temporary folder
// and removed when the fuzzer exits.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::string FuzzScratchDir(const char* name) {
    std::error_code ec;
    std::string pattern =
        std::filesystem::temp_directory_path(ec).string() + "/kato-fuzz-" + name + "-XXXXXX";
    if (ec || !mkdtemp(pattern.data())) std::abort();
    static std::string removed_at_exit;
    removed_at_exit = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(removed_at_exit, ignored);
    });
    return pattern;
}
