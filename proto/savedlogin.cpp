/*
 * Converts the two kinds of saved login record between their file bytes and structs. Both have a
 * fixed size that must match exactly, and both keep the name in a 64-byte field at offset 4. For
 * SavedLogin the flags decide which fields are kept, on reading and on writing alike.
 */
#include "proto/savedlogin.h"

#include <cstring>

namespace proto {

namespace {

// A name field that holds its NUL; false for a garbled one.
bool ReadName(ByteReader& r, const uint8_t* field, std::string& out) {
    // The caller must have checked the size, and field must be where the reader stands, since the
    // search and the read use separate positions.
    if (std::memchr(field, 0, kSavedNameField) == nullptr) return false;
    out = r.FixedText(kSavedNameField);
    return true;
}

}  // namespace

bool Decode(std::span<const uint8_t> body, SavedUserName& out) {
    if (body.size() != SavedUserName::kSize) return false;
    ByteReader r(body.data(), body.size());
    r.Skip(4);
    return ReadName(r, body.data() + 4, out.user_name) && r.ok();
}

size_t EncodedSize(const SavedUserName&) { return SavedUserName::kSize; }

bool Encode(const SavedUserName& r, ByteWriter& w) {
    w.U32(0);
    w.FixedText(std::string_view(r.user_name).substr(0, kSavedNameChars), kSavedNameField);
    return w.ok();
}

bool Decode(std::span<const uint8_t> body, SavedLogin& out) {
    if (body.size() != SavedLogin::kSize) return false;
    ByteReader r(body.data(), body.size());
    out = SavedLogin{};
    out.flags = r.U32();
    std::string name;
    // Read even when the flag is off, because the reader must move past the field; a garbled name
    // therefore refuses the record either way.
    if (!ReadName(r, body.data() + 4, name)) return false;
    if (out.flags & kSavedKeepName) out.user_name = std::move(name);
    std::array<uint8_t, 16> digest{};
    r.Bytes(digest.data(), digest.size());
    if (out.flags & kSavedAutoLogin) out.digest = digest;
    // 4 + 64 + 16 + 4 + 128 gives the 216 bytes of the record.
    r.Skip(4 + 128);
    return r.ok() && r.pos() == body.size();
}

size_t EncodedSize(const SavedLogin&) { return SavedLogin::kSize; }

bool Encode(const SavedLogin& r, ByteWriter& w) {
    w.U32(r.flags);
    // What the flags do not announce is written as zeros.
    std::string_view name = (r.flags & kSavedKeepName) ? std::string_view(r.user_name) : "";
    w.FixedText(name.substr(0, kSavedNameChars), kSavedNameField);
    if (r.flags & kSavedAutoLogin)
        w.Bytes(r.digest.data(), r.digest.size());
    else
        w.Zeros(r.digest.size());
    w.U32(0);
    w.Zeros(128);
    return w.ok();
}

}  // namespace proto
