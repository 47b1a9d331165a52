// The shipped language files against the code: every key the code looks up is there with its
// three texts, and the files load without a single refused or replaced line.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/phrasebank.h"

namespace fs = std::filesystem;

namespace {

const char kRoomClientFile[] = "katopc.txt";
const char kDirClientFile[] = "pvim.txt";

bool IsIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

size_t SkipBlanks(const std::string& s, size_t i) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

// Reads the string literal at s[i] (which is '"'); false when there is none.
bool ReadLiteral(const std::string& s, size_t& i, std::string& out) {
    if (i >= s.size() || s[i] != '"') return false;
    out.clear();
    for (++i; i < s.size(); ++i) {
        if (s[i] == '"') {
            ++i;
            return true;
        }
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        out.push_back(s[i]);
    }
    return false;
}

// Literal keys in get_lang(handle, "key", index) calls and LangKey("key") marks.
std::vector<std::string> ExtractKeys(const std::string& source) {
    std::vector<std::string> keys;
    for (const char* name : {"get_lang", "LangKey"}) {
        const std::string word = name;
        const bool skip_handle = word == "get_lang";
        for (size_t at = source.find(word); at != std::string::npos;
             at = source.find(word, at + 1)) {
            if (at > 0 && IsIdentChar(source[at - 1])) continue;
            size_t i = SkipBlanks(source, at + word.size());
            if (i >= source.size() || source[i] != '(') continue;
            ++i;
            if (skip_handle) {
                // Past the first argument, minding nested parentheses.
                int depth = 0;
                for (; i < source.size(); ++i) {
                    char c = source[i];
                    if (c == '(') ++depth;
                    if (c == ')' && depth-- == 0) break;
                    if (c == ',' && depth == 0) break;
                }
                if (i >= source.size() || source[i] != ',') continue;
                ++i;
            }
            i = SkipBlanks(source, i);
            std::string key;
            if (ReadLiteral(source, i, key)) keys.push_back(key);
        }
    }
    return keys;
}

TEST(LangKeys, ExtractorFindsLiteralKeys) {
    const std::string source =
        "auto a = get_lang(g_lang, \"kpc_msg_1\", CurrentLangIndex());\n"
        "MessageBox(get_lang(Bank(x, y),\n    \"kpc_msg_67\", 2));\n"
        "static const char* kReasons[] = {LangKey(\"Success\"), LangKey( \"meeting room\" )};\n"
        "get_lang(bank, key, 0); my_get_lang(bank, \"not_this\", 0);\n"
        "const char* get_lang(LanguageFile* handle, const char* key, int index);\n";
    std::vector<std::string> want = {"kpc_msg_1", "kpc_msg_67", "Success", "meeting room"};
    EXPECT_EQ(ExtractKeys(source), want);
}

struct KeyUse {
    std::string key;
    std::string where;
};

// Which language files must hold the keys used under a folder of the source tree.
std::vector<std::string> FilesFor(const fs::path& relative) {
    std::string top = relative.begin()->string();
    if (top == "roomclient") return {kRoomClientFile};
    if (top == "dirclient") return {kDirClientFile};
    return {kRoomClientFile, kDirClientFile};  // shared code may serve either program
}

TEST(LangKeys, EveryKeyUsedInCodeIsInTheLanguageFiles) {
    const fs::path root = KATO_SOURCE_DIR;
    std::map<std::string, std::vector<KeyUse>> needed;  // file -> uses
    size_t scanned = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
        const fs::path& path = it->path();
        std::string name = path.filename().string();
        if (it->is_directory()) {
            // Tests use made-up keys; build trees hold copies.
            if (name == "tests" || name == ".git" || name.rfind("build", 0) == 0 ||
                name == "third_party")
                it.disable_recursion_pending();
            continue;
        }
        std::string ext = path.extension().string();
        if (ext != ".cpp" && ext != ".h" && ext != ".cc" && ext != ".hpp") continue;
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        ++scanned;
        fs::path relative = fs::relative(path, root);
        for (const auto& key : ExtractKeys(ss.str()))
            for (const auto& file : FilesFor(relative))
                needed[file].push_back({key, relative.string()});
    }
    ASSERT_GT(scanned, 0u);

    for (const char* file : {kRoomClientFile, kDirClientFile}) {
        std::string path = (root / "assets" / file).string();
        LanguageFile* bank = load_lang(path.c_str());
        // Each text of a present key is checked by ShippedFilesLoadCleanly.
        for (const auto& use : needed[file])
            EXPECT_TRUE(has_lang_key(bank, use.key.c_str()))
                << "key \"" << use.key << "\" (used in " << use.where << ") is missing from "
                << file;
        free_lang(bank);
    }
}

// Every line of the shipped files has a key and three texts whose conversions agree, and no
// key is repeated: the loader reports no problem at all.
TEST(LangKeys, ShippedFilesLoadCleanly) {
    const fs::path root = KATO_SOURCE_DIR;
    for (const char* file : {kRoomClientFile, kDirClientFile}) {
        SCOPED_TRACE(file);
        std::string path = (root / "assets" / file).string();
        ASSERT_TRUE(fs::exists(path));
        LanguageFile* bank = load_lang(path.c_str());
        for (const auto& problem : lang_problems(bank)) ADD_FAILURE() << problem;
        free_lang(bank);
    }
}

}  // namespace
