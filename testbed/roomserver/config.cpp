/*
 * Reads the room server's settings from key-value text into a ServerConfig and reports the first
 * bad entry as a readable error. LoadConfig reads the file and passes its text to ParseConfig,
 * which handles the single settings first and then each room and user line. Those lines go through
 * SplitLine, which yields an id and name=value fields for ParseRoom and ParseUser to interpret.
 * After a failure the output may be partly filled, so callers should use it only when the result
 * is true.
 */
#include "testbed/roomserver/config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/kvfile.h"
#include "platform/paths.h"

namespace roomserver {

namespace {

const uint32_t kExpectedKeys = 64;

// Base 0 lets the prefix choose the notation: "16", "0x10" and "020" all give 16, while "08" is
// refused because 8 is no octal digit. out is written only on success.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t& out) {
    // strtoull accepts a sign or leading blank by itself and would turn "-1" into the largest
    // 64-bit value, so these are refused beforehand.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(text.c_str(), &end, 0);
    if (errno != 0 || !end || *end != 0 || v > max) return false;
    out = v;
    return true;
}

bool ParseU32(const std::string& text, uint32_t& out) {
    uint64_t v;
    if (!ParseNumber(text, UINT32_MAX, v)) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool ParseU16(const std::string& text, uint16_t& out) {
    uint64_t v;
    if (!ParseNumber(text, UINT16_MAX, v)) return false;
    out = static_cast<uint16_t>(v);
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "any", or the 32 hexadecimal digits of an MD5 digest.
bool ParseKey(const std::string& text, MeetingKey& out) {
    // An empty optional stands for "any", which keeps it distinct from a digest made of zeros.
    if (text == "any") {
        out.reset();
        return true;
    }
    if (text.size() != 32) return false;
    std::array<uint8_t, 16> key{};
    for (size_t i = 0; i < key.size(); ++i) {
        int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The first digit of a pair is the high half: "a3" gives 10 << 4 | 3, which is 163.
        key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    out = key;
    return true;
}

// "a.b.c.d" or "a.b.c.d:port".
bool ParsePublic(const std::string& text, UserConfig& user) {
    size_t colon = text.find(':');
    uint32_t addr;
    if (!ParseAddress(text.substr(0, colon), addr)) return false;
    user.public_addr = addr;
    if (colon == std::string::npos) return true;
    uint16_t port;
    // A port that is written out must not be 0; one left out keeps the value public_port already
    // has.
    if (!ParseU16(text.substr(colon + 1), port) || port == 0) return false;
    user.public_port = port;
    return true;
}

struct Line {
    std::string head;                                         // the first word
    std::vector<std::pair<std::string, std::string>> fields;  // name=value, in order
};

// "<head> name=value ...": the field "name" runs to the end of the line so it may hold blanks.
bool SplitLine(const std::string& value, Line& out) {
    // pos is shared by both lambdas: skip moves it to the next word and word moves it past that
    // word. "7 key=any name=Big room" gives the head "7" and the fields key "any" and name "Big
    // room".
    size_t pos = 0;
    auto skip = [&] {
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
    };
    auto word = [&] {
        size_t start = pos;
        while (pos < value.size() && value[pos] != ' ' && value[pos] != '\t') ++pos;
        return value.substr(start, pos - start);
    };
    skip();
    out.head = word();
    if (out.head.empty()) return false;
    for (skip(); pos < value.size(); skip()) {
        size_t eq = value.find('=', pos);
        size_t blank = value.find_first_of(" \t", pos);
        // A blank before the next equals sign means a word without a value, or a space before the
        // sign, as in "flags =1".
        if (eq == std::string::npos || (blank != std::string::npos && blank < eq)) return false;
        std::string name = value.substr(pos, eq - pos);
        pos = eq + 1;
        if (name == "name") {
            out.fields.emplace_back(name, value.substr(pos));
            pos = value.size();
        } else {
            out.fields.emplace_back(name, word());
        }
    }
    return true;
}

// Fields overwrite what room holds, so a repeated field takes its last value. An unknown field
// leaves ok false and fails the line, which catches misspelled names.
bool ParseRoom(const std::string& value, RoomConfig& room, std::string& why) {
    Line line;
    if (!SplitLine(value, line) || !ParseU32(line.head, room.id)) {
        why = "a room line starts with its id and holds name=value fields";
        return false;
    }
    for (auto& [name, text] : line.fields) {
        bool ok = false;
        if (name == "flags") {
            ok = ParseU32(text, room.flags);
        } else if (name == "key") {
            ok = ParseKey(text, room.key);
        }
        if (!ok) {
            why = "bad room field " + name + "=" + text;
            return false;
        }
    }
    return true;
}

bool ParseUser(const std::string& value, UserConfig& user, std::string& why) {
    Line line;
    if (!SplitLine(value, line) || !ParseU32(line.head, user.id)) {
        why = "a user line starts with its id and holds name=value fields";
        return false;
    }
    for (auto& [name, text] : line.fields) {
        bool ok = false;
        if (name == "key") {
            ok = ParseKey(text, user.key);
        } else if (name == "rights") {
            ok = ParseU32(text, user.rights);
        } else if (name == "room") {
            uint32_t id;
            // A star stores no room id at all, whereas "0" would store the id 0.
            if (text == "*") {
                user.room.reset();
                ok = true;
            } else if (ParseU32(text, id)) {
                user.room = id;
                ok = true;
            }
        } else if (name == "public") {
            ok = ParsePublic(text, user);
        } else if (name == "name") {
            user.name = text;
            ok = true;
        }
        if (!ok) {
            why = "bad user field " + name + "=" + text;
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParseConfig(const std::string& text, ServerConfig& out, std::string& error) {
    KeyValueFile file(kExpectedKeys);
    file.LoadText(text);
    // Starts from the defaults, so settings absent from the text do not keep values from an
    // earlier load.
    out = ServerConfig{};

    std::string value;
    if (file.GetString("address", value, "127.0.0.1") && !ParseAddress(value, out.address)) {
        error = "address: not a dotted IPv4 address: " + value;
        return false;
    }
    struct U16Key {
        const char* key;
        uint16_t* field;
    };
    // Each entry points straight into out, so a new 16-bit setting needs just one more row. The
    // shared check covers the number's range, not whether the value suits the setting.
    const U16Key u16_keys[] = {
        {"tcp_port", &out.tcp_port},
        {"udp_port", &out.udp_port},
        {"voice_rate", &out.voice.sample_rate},
        {"voice_block_ms", &out.voice.block_ms},
        {"voice_capture_blocks", &out.voice.capture_blocks},
        {"voice_playback_blocks", &out.voice.playback_blocks},
        {"voice_agc_level", &out.voice.agc_level},
        {"voice_agc_increment", &out.voice.agc_increment},
        {"voice_agc_decrement", &out.voice.agc_decrement},
        {"voice_noise_db", &out.voice.noise_db},
    };
    for (const auto& k : u16_keys) {
        if (file.GetString(k.key, value, "") && !ParseU16(value, *k.field)) {
            error = std::string(k.key) + ": not a number from 0 to 65535: " + value;
            return false;
        }
    }
    if (file.GetString("punch_probe", value, "0")) {
        uint32_t v;
        if (!ParseU32(value, v) || v > 1) {
            error = "punch_probe: 0 or 1: " + value;
            return false;
        }
        out.punch_probe = v == 1;
    }
    // Zero is refused here, while login_timeout below accepts it.
    if (file.GetString("max_members", value, "") &&
        (!ParseU32(value, out.max_members) || out.max_members == 0)) {
        error = "max_members: a positive number: " + value;
        return false;
    }
    if (file.GetString("login_timeout", value, "") && !ParseU32(value, out.login_timeout_s)) {
        error = "login_timeout: a number of seconds: " + value;
        return false;
    }
    file.GetString("store", out.store, "");

    for (const std::string& line : file.GetAll("room")) {
        RoomConfig room;
        std::string why;
        if (!ParseRoom(line, room, why)) {
            error = "room " + line + ": " + why;
            return false;
        }
        // emplace does not replace an existing entry, so a repeated id is an error instead of a
        // silent override. Ids compare as numbers: "16" and "0x10" clash.
        if (!out.rooms.emplace(room.id, room).second) {
            error = "room " + line + ": the id is given twice";
            return false;
        }
    }
    for (const std::string& line : file.GetAll("user")) {
        UserConfig user;
        std::string why;
        if (!ParseUser(line, user, why)) {
            error = "user " + line + ": " + why;
            return false;
        }
        if (!out.users.emplace(user.id, user).second) {
            error = "user " + line + ": the id is given twice";
            return false;
        }
    }
    return true;
}

// Unlike ParseConfig, which leaves store as written, this knows the file's location and resolves
// store against it.
bool LoadConfig(const std::string& path, ServerConfig& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    // An empty file sets the stream's fail bit but still leaves an empty string, which is parsed
    // like any other text.
    text << in.rdbuf();
    if (!ParseConfig(text.str(), out, error)) return false;
    std::string dir = ".";
    if (size_t slash = path.find_last_of('/'); slash != std::string::npos)
        dir = path.substr(0, slash);
    // Relative to the configuration file rather than the working directory: with
    // "/etc/room/server.conf", dir is "/etc/room" and a store of "data" is joined to that. An
    // absolute path stays as it is.
    if (out.store.empty()) {
        out.store = JoinPath(dir, "files");
    } else if (out.store[0] != '/') {
        out.store = JoinPath(dir, out.store);
    }
    return true;
}

}  // namespace roomserver
