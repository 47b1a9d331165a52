// The input layout of the handler targets: one set-up byte (see FuzzRelay::Setup), then a run of
// messages, each
//   u8  entry: index into the target's table modulo (table size + 1); the extra value means a
//       raw message number follows as u16, sent on the target's main channel
//   u16 body length, then the body (cut short by the end of the input)
// All numbers are little-endian. The seed generator writes the same layout with ScriptWriter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "proto/bytes.h"

namespace fuzzscript {

// Where a message is delivered.
enum class Channel : uint8_t {
    kLocal,         // RelayService::OnLocalPacket
    kServer,        // RelayService::OnServerPacket
    kServerClosed,  // RelayService::OnServerClosed (no body)
    kWait,          // no message: a short wait for what a worker thread sends (no body)
};

struct Entry {
    Channel channel;
    uint16_t type;
};

struct Message {
    Channel channel;
    uint16_t type;
    const uint8_t* body;
    uint32_t length;
};

class ScriptReader {
public:
    ScriptReader(const uint8_t* data, size_t size, std::span<const Entry> table, Channel main)
        : in_(data, size), table_(table), main_(main) {}

    bool Next(Message* m) {
        if (in_.remaining() == 0) return false;
        size_t index = in_.U8() % (table_.size() + 1);
        if (index < table_.size()) {
            m->channel = table_[index].channel;
            m->type = table_[index].type;
        } else {
            m->channel = main_;
            m->type = in_.U16();
        }
        uint16_t want = in_.U16();
        if (!in_.ok()) return false;
        size_t length = want < in_.remaining() ? want : in_.remaining();
        m->body = in_.cursor();
        m->length = static_cast<uint32_t>(length);
        in_.Skip(length);
        return true;
    }

private:
    ByteReader in_;
    std::span<const Entry> table_;
    Channel main_;
};

class ScriptWriter {
public:
    ScriptWriter(std::span<const Entry> table, uint8_t setup) : table_(table) {
        bytes_.push_back(setup);
    }

    ScriptWriter& Add(Channel channel, uint16_t type, const std::vector<uint8_t>& body) {
        size_t index = table_.size();
        for (size_t i = 0; i < table_.size(); ++i)
            if (table_[i].channel == channel && table_[i].type == type) index = i;
        bytes_.push_back(static_cast<uint8_t>(index));
        if (index == table_.size()) Put16(type);
        Put16(static_cast<uint16_t>(body.size()));
        bytes_.insert(bytes_.end(), body.begin(), body.end());
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    void Put16(uint16_t v) {
        bytes_.push_back(static_cast<uint8_t>(v));
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
    }
    std::span<const Entry> table_;
    std::vector<uint8_t> bytes_;
};

}  // namespace fuzzscript
