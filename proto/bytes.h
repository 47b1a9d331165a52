// Bounds-checked little-endian readers and writers for wire and file records.
// A reader that runs past its end sets a failure flag and yields zeros; callers check ok().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

class ByteReader {
public:
    ByteReader(const void* data, size_t size)
        : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}

    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    size_t size() const { return size_; }
    size_t remaining() const { return size_ - pos_; }
    const uint8_t* cursor() const { return data_ + pos_; }

    bool Skip(size_t n) {
        if (!Need(n)) return false;
        pos_ += n;
        return true;
    }
    uint8_t U8() { return Need(1) ? data_[pos_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(Le(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Le(4)); }
    uint64_t U64() { return Le(8); }
    int16_t I16() { return static_cast<int16_t>(U16()); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    int64_t I64() { return static_cast<int64_t>(U64()); }
    uint32_t U32BE() {
        if (!Need(4)) return 0;
        uint32_t v = (uint32_t(data_[pos_]) << 24) | (uint32_t(data_[pos_ + 1]) << 16) |
                     (uint32_t(data_[pos_ + 2]) << 8) | uint32_t(data_[pos_ + 3]);
        pos_ += 4;
        return v;
    }
    // A 32-bit field kept in network byte order (IPv4 addresses): the bytes as they stand.
    uint32_t Raw32() {
        uint32_t v = 0;
        Bytes(&v, 4);
        return v;
    }
    bool Bytes(void* out, size_t n) {
        if (!Need(n)) {
            if (n) std::memset(out, 0, n);
            return false;
        }
        if (n) std::memcpy(out, data_ + pos_, n);
        pos_ += n;
        return true;
    }
    // A fixed character array of n bytes: the text up to its first NUL, never past the field.
    std::string FixedText(size_t n) {
        if (!Need(n)) return {};
        const char* p = reinterpret_cast<const char*>(data_ + pos_);
        size_t len = strnlen(p, n);
        pos_ += n;
        return std::string(p, len);
    }

private:
    bool Need(size_t n) {
        if (!ok_ || n > size_ - pos_) {
            ok_ = false;
            return false;
        }
        return true;
    }
    uint64_t Le(size_t n) {
        if (!Need(n)) return 0;
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= uint64_t(data_[pos_ + i]) << (8 * i);
        pos_ += n;
        return v;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Writes into a caller's fixed buffer; running past its end sets the failure flag.
class ByteWriter {
public:
    ByteWriter(void* data, size_t size) : data_(static_cast<uint8_t*>(data)), size_(size) {}

    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }

    void U8(uint8_t v) { Le(v, 1); }
    void U16(uint16_t v) { Le(v, 2); }
    void U32(uint32_t v) { Le(v, 4); }
    void U64(uint64_t v) { Le(v, 8); }
    void I32(int32_t v) { Le(static_cast<uint32_t>(v), 4); }
    void I64(int64_t v) { Le(static_cast<uint64_t>(v), 8); }
    void U32BE(uint32_t v) {
        if (!Need(4)) return;
        data_[pos_++] = uint8_t(v >> 24);
        data_[pos_++] = uint8_t(v >> 16);
        data_[pos_++] = uint8_t(v >> 8);
        data_[pos_++] = uint8_t(v);
    }
    void Raw32(uint32_t v) { Bytes(&v, 4); }
    void Bytes(const void* src, size_t n) {
        if (!Need(n)) return;
        if (n) std::memcpy(data_ + pos_, src, n);
        pos_ += n;
    }
    void Zeros(size_t n) {
        if (!Need(n)) return;
        std::memset(data_ + pos_, 0, n);
        pos_ += n;
    }
    // A fixed character array: the text cut to n - 1 bytes, NUL-terminated, zero-filled.
    void FixedText(std::string_view text, size_t n) {
        if (n == 0 || !Need(n)) return;
        size_t len = text.size() < n - 1 ? text.size() : n - 1;
        std::memcpy(data_ + pos_, text.data(), len);
        std::memset(data_ + pos_ + len, 0, n - len);
        pos_ += n;
    }

private:
    bool Need(size_t n) {
        if (!ok_ || n > size_ - pos_) {
            ok_ = false;
            return false;
        }
        return true;
    }
    void Le(uint64_t v, size_t n) {
        if (!Need(n)) return;
        for (size_t i = 0; i < n; ++i) data_[pos_ + i] = uint8_t(v >> (8 * i));
        pos_ += n;
    }

    uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};
