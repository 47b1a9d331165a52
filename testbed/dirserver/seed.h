// The seed: a small text file describing organisations, their departments, users, meetings,
// meeting members and guest accounts (see README.md). Ids are explicit, so the same description
// can later configure the room server with the same users and rooms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto/directory.h"
#include "testbed/dirserver/store.h"

namespace dirserver {

struct SeedUser {
    UserRow row;                           // password digest filled in by ApplySeed
    std::optional<std::string> password;   // the text; its digest is taken in the wire code page
};

struct SeedMeeting {
    MeetingRow row;
    std::vector<uint32_t> members;
};

// Guest accounts: `count` users named stem1, stem2, ... with one password.
struct SeedGuests {
    uint32_t company = 0;
    uint32_t depart = 0;
    uint32_t first_id = 0;
    uint32_t count = 20;
    std::string stem;
    std::string password;
};

struct Seed {
    int codepage = 936;  // the wire code page of the clients served
    std::vector<CompanyRow> companies;
    std::vector<DepartRow> departs;
    std::vector<SeedUser> users;
    std::vector<SeedMeeting> meetings;
    std::vector<SeedGuests> guests;
};

// Parses a seed text; false and a message naming the line on an error (bad or missing values,
// unknown references, repeated ids or user names).
bool ParseSeed(const std::string& text, Seed& out, std::string& error);
bool LoadSeed(const std::string& path, Seed& out, std::string& error);

// Writes the seed into an empty store in one transaction.
bool ApplySeed(const Seed& seed, DirStore& store, std::string& error);

// The store written out in the seed's own form, after a `codepage` line: users with their
// password digests, meetings with their members, whatever the clients have changed since. Read
// back with ParseSeed it fills an empty store with the same rows.
std::string DumpSeed(DirStore& store, int codepage);

// The digest a password text is kept and compared as: MD5 of its bytes in the code page.
proto::DirDigest PasswordDigest(const std::string& utf8, int codepage, uint32_t* wire_length);

}  // namespace dirserver
