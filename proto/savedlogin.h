// The directory client's saved logins: one record per offered user name in user/list.dbf, and
// the single kept login in user/exp.dbf. The record files hold these records' bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "proto/bytes.h"

namespace proto {

// A kept user name in the record files: at most 63 bytes and a NUL.
constexpr size_t kSavedNameField = 64;
constexpr size_t kSavedNameChars = kSavedNameField - 1;

// One user name offered by the login window's combo box.
struct SavedUserName {
    static constexpr size_t kSize = 68;
    std::string user_name;  // wire code page
};

// SavedLogin flags.
enum SavedLoginFlags : uint32_t {
    kSavedKeepName = 1,   // the user name is kept
    kSavedAutoLogin = 2,  // log in automatically with the digest
};

struct SavedLogin {
    static constexpr size_t kSize = 216;
    uint32_t flags = 0;
    std::string user_name;  // wire code page; meaningful with kSavedKeepName
    std::array<uint8_t, 16> digest{};  // meaningful with kSavedAutoLogin
};

// Both refuse a body of any other size and a name that fills its field without a NUL.
bool Decode(std::span<const uint8_t> body, SavedUserName& out);
size_t EncodedSize(const SavedUserName& r);
bool Encode(const SavedUserName& r, ByteWriter& w);

// Fields the flags do not announce are read as empty.
bool Decode(std::span<const uint8_t> body, SavedLogin& out);
size_t EncodedSize(const SavedLogin& r);
bool Encode(const SavedLogin& r, ByteWriter& w);

}  // namespace proto
