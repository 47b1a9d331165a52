// Reader of key-value settings files ("key value" lines, '#' and ';' comments).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/hashtable.h"

class KeyValueFile {
public:
    explicit KeyValueFile(uint32_t expected_keys);
    ~KeyValueFile();
    KeyValueFile(const KeyValueFile&) = delete;
    KeyValueFile& operator=(const KeyValueFile&) = delete;

    // False only when the file cannot be opened (nothing is added then).
    bool Load(const std::string& path);
    // Parses text as the file contents would be parsed (lines cut at 4095 characters).
    void LoadText(const std::string& text);

    // True and the key's first value when present; false and the default otherwise.
    bool GetString(const char* key, std::string& out, const char* default_value) const;
    // The first value as C atoi converts it (a present non-number gives 0 and true).
    bool GetInt(const char* key, int32_t& out, int32_t default_value) const;
    // Every value of a repeated key, in file order.
    std::vector<std::string> GetAll(const char* key) const;

    static int32_t Atoi(const char* text);

private:
    struct Entry {
        std::string key;
        std::vector<std::string> values;
    };
    void AddLine(char* line);
    const Entry* Find(const char* key) const;

    HashTable* table_;
    std::vector<std::unique_ptr<Entry>> entries_;
};
