/*
 * Creates a uniquely named temporary directory, fills it with copied programs and written files,
 * and starts programs from it. A program must be added before it can be started by name.
 */
#include "support/links/progdir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TempProgramDir::TempProgramDir() {
    // mkdtemp replaces the X's in place, so tmpl then holds the real path. On failure path_ stays
    // empty, and the destructor removes nothing.
    std::string tmpl = (fs::temp_directory_path() / "katoprog-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
}

TempProgramDir::~TempProgramDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string TempProgramDir::AddProgram(const std::string& name) {
    fs::path dst = fs::path(path_) / name;
    fs::copy_file(fs::path(KATO_PROG_DIR) / name, dst, fs::copy_options::overwrite_existing);
    return dst.string();
}

void TempProgramDir::WriteFile(const std::string& relative, const std::string& text) {
    fs::path p = fs::path(path_) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

ProcessHandle TempProgramDir::Start(const std::string& name, const std::vector<std::string>& args) {
    return StartProgram((fs::path(path_) / name).string(), args, path_);
}

ProcessHandle TempProgramDir::StartWithEnv(const std::string& name,
                                           const std::vector<std::string>& env,
                                           const std::vector<std::string>& args) {
    return StartProgram((fs::path(path_) / name).string(), args, path_, env);
}
