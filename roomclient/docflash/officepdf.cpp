#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/debuglog.h"
#include "platform/process.h"
#include "roomclient/docflash/docparts.h"

namespace {

// The folder as a file URL, for the office program's profile setting.
std::string FileUrl(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' ||
                           c == '.' || c == '~';
        if (plain) {
            url += char(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

// The extension the office program sees, reduced to letters and digits.
std::string SafeExtension(const std::string& source) {
    const size_t slash = source.rfind('/');
    const size_t dot = source.rfind('.');
    std::string ext;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        for (char c : source.substr(dot + 1)) {
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) ext += c;
            else if (c >= 'A' && c <= 'Z') ext += char(c - 'A' + 'a');
        }
    }
    return ext.size() > 8 ? ext.substr(0, 8) : ext;
}

bool HasModuleFor(DocKind kind, const OfficeSuite& office) {
    switch (kind) {
    case DocKind::kText:
        return office.writer;
    case DocKind::kSpreadsheet:
        return office.calc;
    case DocKind::kPresentation:
        return office.impress;
    default:  // an unknown kind: whichever program the suite picks for it
        return office.writer || office.calc || office.impress;
    }
}

}  // namespace

ScratchFolder::ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/katopc-doc-XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

ConvertStatus OfficeToPdf(const std::string& source, DocKind kind, const OfficeSuite& office,
                          int time_limit_ms, const std::string& work, std::string* pdf) {
    if (office.program.empty() || !HasModuleFor(kind, office)) return ConvertStatus::kNoApplication;
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(source, ec).string();
    if (ec) return ConvertStatus::kUnreadable;
    // The office program sees the document under a plain name of ours: nothing in the user's
    // file name can read as one of its options.
    const std::string ext = SafeExtension(source);
    const std::string input = work + "/document" + (ext.empty() ? "" : "." + ext);
    const std::string out = work + "/out";
    const std::string home = work + "/home";
    for (const std::string& dir : {out, home, work + "/tmp"})
        if (mkdir(dir.c_str(), 0700) != 0) return ConvertStatus::kOfficeFailed;
    if (symlink(absolute.c_str(), input.c_str()) != 0) return ConvertStatus::kOfficeFailed;

    const std::vector<std::string> args = {
        "--headless", "--invisible", "--nologo", "--norestore", "--nolockcheck", "--nodefault",
        "-env:UserInstallation=" + FileUrl(work + "/profile"),
        "--convert-to", "pdf", "--outdir", out, input};
    // Its settings, caches and temporary files stay in the scratch folder, not the user's home.
    const std::vector<std::string> env = {
        "HOME=" + home,
        "XDG_CONFIG_HOME=" + home + "/.config",
        "XDG_CACHE_HOME=" + home + "/.cache",
        "XDG_DATA_HOME=" + home + "/.local/share",
        "TMPDIR=" + work + "/tmp",
    };
    const std::string quiet = "/dev/null";
    ProcessHandle run =
        StartProgramGroup(office.program, args, work, env, DebugEnabled() ? nullptr : &quiet);
    if (!run.valid()) return ConvertStatus::kNoApplication;
    const bool ended = run.WaitEnded(time_limit_ms < 0 ? 0 : time_limit_ms);
    // Whatever it started ends with it (or with the time limit).
    run.TerminateGroup();
    if (!ended) {
        DebugLog("docflash: the office program took longer than %d ms and was ended\n",
                 time_limit_ms);
        return ConvertStatus::kTimedOut;
    }
    const std::string made = out + "/document.pdf";
    struct stat st;
    if (stat(made.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        DebugLog("docflash: the office program made no PDF of %s\n", source.c_str());
        return ConvertStatus::kOfficeFailed;
    }
    *pdf = made;
    return ConvertStatus::kOk;
}
