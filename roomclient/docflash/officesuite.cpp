/*
 * Finds the installed office suite, sorts file names into document kinds by extension, and joins
 * the two to tell whether this machine can convert a document. The launcher's real location leads
 * to the suite's root folder, where the registry files show which programs are installed. Nothing
 * is remembered between calls, so a caller checking many names can fetch the suite once and pass
 * it in.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "roomclient/docflash/docparts.h"

namespace {

constexpr const char kLauncher[] = "soffice";
constexpr const char kUsualLauncher[] = "/usr/lib/libreoffice/program/soffice";

bool IsProgram(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FindLauncher() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    // The bound is inclusive so that an empty last entry is still handled. With "/a:/b" (size 5)
    // the entries start at 0 and 3, then start becomes 6 and the loop ends.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        // An empty or relative entry would make the current folder decide; only absolute ones.
        if (!dir.empty() && dir[0] == '/' && IsProgram(dir + "/" + kLauncher))
            return dir + "/" + kLauncher;
        start = end + 1;
    }
    return IsProgram(kUsualLauncher) ? kUsualLauncher : "";
}

// The suite installs one configuration file per program beside its shared data.
bool HasModule(const std::string& suite_root, const char* module) {
    for (const char* folder : {"/share/registry/", "/share/.registry/"})
        if (IsFile(suite_root + folder + module + ".xcd")) return true;
    return false;
}

// Both slash styles count as separators, so a dot in a folder name is not taken for an extension:
// "dir.v2/readme" gives an empty string, "A.TAR.GZ" gives "gz". Only ASCII letters are lowered,
// whatever the locale.
std::string LowerExtension(const std::string& file_name) {
    const size_t slash = file_name.find_last_of("/\\");
    const size_t dot = file_name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = file_name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

}  // namespace

OfficeSuite FindOfficeSuite() {
    OfficeSuite suite;
    suite.program = FindLauncher();
    if (suite.program.empty()) return suite;
    char real[PATH_MAX];
    // The launcher on PATH is often a symbolic link, so it is resolved before the folders are
    // counted back. On failure the suite keeps its launcher with all three program flags false,
    // and the office kinds are then reported as missing their program.
    if (!realpath(suite.program.c_str(), real)) return suite;
    std::string root = real;
    // <root>/program/soffice
    for (int i = 0; i < 2; ++i) {
        // Each round drops one path component: "/usr/lib/libreoffice/program/soffice" becomes
        // "/usr/lib/libreoffice/program", then "/usr/lib/libreoffice".
        const size_t slash = root.rfind('/');
        if (slash == std::string::npos) return suite;
        root.resize(slash);
    }
    suite.writer = HasModule(root, "writer");
    suite.calc = HasModule(root, "calc");
    suite.impress = HasModule(root, "impress");
    return suite;
}

DocKind DocKindOfName(const std::string& file_name) {
    static const struct {
        const char* ext;
        DocKind kind;
    } kKinds[] = {
        {"doc", DocKind::kText},          {"docx", DocKind::kText},
        {"odt", DocKind::kText},          {"rtf", DocKind::kText},
        {"txt", DocKind::kText},          {"wps", DocKind::kText},
        {"xls", DocKind::kSpreadsheet},   {"xlsx", DocKind::kSpreadsheet},
        {"ods", DocKind::kSpreadsheet},   {"csv", DocKind::kSpreadsheet},
        {"ppt", DocKind::kPresentation},  {"pptx", DocKind::kPresentation},
        {"odp", DocKind::kPresentation},  {"pdf", DocKind::kPdf},
        {"bmp", DocKind::kPicture},       {"jpg", DocKind::kPicture},
        {"jpeg", DocKind::kPicture},      {"png", DocKind::kPicture},
        {"gif", DocKind::kPicture},
    };
    const std::string ext = LowerExtension(file_name);
    // The comparison is exact, which works because LowerExtension has already lowered the name's
    // extension and the table holds lower case only. A name without an extension matches no entry.
    for (const auto& k : kKinds)
        if (ext == k.ext) return k.kind;
    return DocKind::kUnknown;
}

int CheckDocAppExist(const std::string& file_name, const OfficeSuite& office) {
    const bool suite = !office.program.empty();
    // A missing suite and a suite without the needed program give the same answer, the code of the
    // program the document needs.
    switch (DocKindOfName(file_name)) {
    case DocKind::kText:
        return suite && office.writer ? kDocAppPresent : kDocNeedsWordProcessor;
    case DocKind::kSpreadsheet:
        return suite && office.calc ? kDocAppPresent : kDocNeedsSpreadsheet;
    case DocKind::kPresentation:
        return suite && office.impress ? kDocAppPresent : kDocNeedsPresentation;
    case DocKind::kPdf:  // pages are rendered in process
    case DocKind::kPicture:
        return kDocAppPresent;
    case DocKind::kUnknown:
        break;
    }
    return kDocUnknownKind;
}

int CheckDocAppExist(const std::string& file_name) {
    return CheckDocAppExist(file_name, FindOfficeSuite());
}
