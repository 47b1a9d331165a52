// The directory server's store: organisations, departments, users (password digest), meetings
// and meeting members in SQLite. Every statement binds its values; no text from outside ever
// becomes SQL. Texts are UTF-8. Not thread-safe: the server calls it under its own lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto/directory.h"

struct sqlite3;

namespace dirserver {

struct CompanyRow {
    uint32_t id = 0;
    std::string name;
    std::string address;
    std::string contact;
    std::string phone;
    std::string email;
    uint32_t max_users = 0;  // 0: no limit
};

struct DepartRow {
    uint32_t id = 0;
    uint32_t company = 0;
    uint32_t creator = 0;
    uint32_t parent = 0;  // 0: top level
    std::string name;
    std::string description;
};

struct UserRow {
    uint32_t id = 0;
    uint32_t company = 0;
    uint32_t depart = 0;  // 0: none
    std::string name;
    proto::DirDigest password_md5{};
    uint32_t password_length = 0;
    std::string display;
    std::string phone;
    std::string email;
    std::string description;
    uint8_t sex = 0;
    uint8_t state = 0;  // 1: locked, may not log in
    uint8_t role = 0;
    uint8_t level = 0;
};

struct MeetingRow {
    uint32_t id = 0;
    uint32_t company = 0;
    uint32_t creator = 0;
    uint32_t host = 0;
    uint32_t max_persons = 0;
    uint8_t state = 0;
    uint8_t second = 0;
    std::string name;
    std::string password;  // the clients need the text itself (its digest enters the room)
    std::string start;
    std::string end;
    std::string description;
    uint32_t flags = 0;  // microphone open and video through the server only
};

class DirStore {
public:
    DirStore() = default;
    ~DirStore();
    DirStore(const DirStore&) = delete;
    DirStore& operator=(const DirStore&) = delete;

    // Opens (creates) the database at path; ":memory:" keeps it in memory.
    bool Open(const std::string& path, std::string& error);
    bool HasCompanies();

    // Runs the inserts of `fill` in one transaction; all or nothing.
    template <class F>
    bool Transaction(F fill) {
        if (!Exec("BEGIN")) return false;
        if (fill() && Exec("COMMIT")) return true;
        Exec("ROLLBACK");
        return false;
    }

    std::optional<CompanyRow> Company(uint32_t id);
    std::vector<CompanyRow> Companies();  // in id order
    std::optional<CompanyRow> CompanyByName(const std::string& name);
    // The new id, or 0 when the insert failed. A row's own id (not 0) is kept.
    uint32_t AddCompany(const CompanyRow& row);

    std::optional<DepartRow> Depart(uint32_t id);
    std::vector<DepartRow> Departs(uint32_t company);
    uint32_t AddDepart(const DepartRow& row);
    bool UpdateDepart(const DepartRow& row);
    bool DeleteDepart(uint32_t id);
    bool DepartInUse(uint32_t id);  // sub-departments or users

    std::optional<UserRow> User(uint32_t id);
    // User names are unique across organisations, compared without regard to ASCII case.
    std::optional<UserRow> UserByName(const std::string& name);
    std::vector<UserRow> Users(uint32_t company);
    uint32_t UserCount(uint32_t company);
    uint32_t AddUser(const UserRow& row);
    bool UpdateUser(const UserRow& row);
    bool DeleteUser(uint32_t id);  // with its meeting memberships

    std::optional<MeetingRow> Meeting(uint32_t id);
    std::vector<MeetingRow> Meetings(uint32_t company);
    uint32_t AddMeeting(const MeetingRow& row);
    bool UpdateMeeting(const MeetingRow& row);
    bool DeleteMeeting(uint32_t id);  // with its members

    std::vector<uint32_t> Members(uint32_t meeting);
    bool AddMember(uint32_t meeting, uint32_t user);
    bool ClearMembers(uint32_t meeting);

private:
    bool Exec(const char* sql);

    sqlite3* db_ = nullptr;
};

}  // namespace dirserver
