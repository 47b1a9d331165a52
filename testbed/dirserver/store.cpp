/*
 * Keeps companies, departments, users, meetings and meeting members in an SQLite database. The
 * query and update methods build a Stmt on the shared connection db_, bind values in the order of
 * its '?' marks, step it and turn result rows into structs with the Read functions. Open has to
 * succeed before the other methods are used. Their failures come back as 0, false, nullopt or an
 * empty list; only Open hands out SQLite's error text.
 */
#include "testbed/dirserver/store.h"

#include <sqlite3.h>

#include <cstring>

namespace dirserver {

namespace {

// IF NOT EXISTS lets Open run this on a filled file as well. An INTEGER PRIMARY KEY is the table's
// rowid, which is why binding NULL yields a new id and sqlite3_last_insert_rowid returns it.
// NOCASE makes company and user names unique, and found, regardless of ASCII case. No foreign keys
// are declared, so the delete methods clear member rows themselves. The end field is stored as
// end_time because END is an SQL keyword.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS company (
  id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE, address TEXT NOT NULL,
  contact TEXT NOT NULL, phone TEXT NOT NULL, email TEXT NOT NULL, max_users INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS depart (
  id INTEGER PRIMARY KEY, company INTEGER NOT NULL, creator INTEGER NOT NULL,
  parent INTEGER NOT NULL, name TEXT NOT NULL, description TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS user (
  id INTEGER PRIMARY KEY, company INTEGER NOT NULL, depart INTEGER NOT NULL,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE, password_md5 BLOB NOT NULL,
  password_length INTEGER NOT NULL, display TEXT NOT NULL, phone TEXT NOT NULL,
  email TEXT NOT NULL, description TEXT NOT NULL, sex INTEGER NOT NULL, state INTEGER NOT NULL,
  role INTEGER NOT NULL, level INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS meeting (
  id INTEGER PRIMARY KEY, company INTEGER NOT NULL, creator INTEGER NOT NULL,
  host INTEGER NOT NULL, max_persons INTEGER NOT NULL, state INTEGER NOT NULL,
  second INTEGER NOT NULL, name TEXT NOT NULL, password TEXT NOT NULL, start TEXT NOT NULL,
  end_time TEXT NOT NULL, description TEXT NOT NULL, flags INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS member (
  meeting INTEGER NOT NULL, user INTEGER NOT NULL, PRIMARY KEY (meeting, user));
)sql";

// The largest id a row may get: the wire's ids are 32-bit and 0xFFFFFFFF means a failure.
constexpr sqlite3_int64 kMaxId = 0xFFFFFFFE;

// One prepared statement with its values bound in order.
class Stmt {
public:
    // A statement that cannot be prepared leaves stmt_ null; the bind calls then do nothing and
    // Row and Run return false, so callers need no separate check.
    Stmt(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    // sqlite3_finalize accepts null, so a failed prepare needs no special case.
    ~Stmt() { sqlite3_finalize(stmt_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    // SQLite numbers parameters from 1, so bound_ is raised before use. Returning the object lets
    // calls be chained; their order must match the '?' marks, as nothing here compares the two.
    Stmt& Int(sqlite3_int64 v) {
        if (stmt_) sqlite3_bind_int64(stmt_, ++bound_, v);
        return *this;
    }
    // 0 binds NULL: a new row then takes the next id.
    Stmt& Id(uint32_t v) {
        if (stmt_) {
            if (v)
                sqlite3_bind_int64(stmt_, ++bound_, v);
            else
                sqlite3_bind_null(stmt_, ++bound_);
        }
        return *this;
    }
    Stmt& Text(const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the string may go away before the
        // statement runs.
        if (stmt_) sqlite3_bind_text(stmt_, ++bound_, v.data(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& Blob(const void* p, size_t n) {
        if (stmt_) sqlite3_bind_blob(stmt_, ++bound_, p, int(n), SQLITE_TRANSIENT);
        return *this;
    }
    // True while a row is there.
    bool Row() { return stmt_ && sqlite3_step(stmt_) == SQLITE_ROW; }
    // Runs a statement that returns no rows; true when it completed.
    bool Run() { return stmt_ && sqlite3_step(stmt_) == SQLITE_DONE; }

    // Result columns count from 0, unlike bound parameters. The column getters are valid only
    // after Row has returned true, and until the next step.
    uint32_t U32(int col) { return uint32_t(sqlite3_column_int64(stmt_, col)); }
    uint8_t U8(int col) { return uint8_t(sqlite3_column_int64(stmt_, col)); }
    std::string Str(int col) {
        const unsigned char* p = sqlite3_column_text(stmt_, col);
        // Asked after sqlite3_column_text, so that the byte count belongs to the UTF-8 form just
        // fetched. The explicit length also keeps zero bytes inside a text.
        int n = sqlite3_column_bytes(stmt_, col);
        return p ? std::string(reinterpret_cast<const char*>(p), size_t(n)) : std::string();
    }
    void Digest(int col, proto::DirDigest& out) {
        // Cleared first, so a NULL or a blob of another size gives a zeroed digest instead of old
        // or partial bytes.
        out.fill(0);
        const void* p = sqlite3_column_blob(stmt_, col);
        int n = sqlite3_column_bytes(stmt_, col);
        if (p && n == int(out.size())) std::memcpy(out.data(), p, out.size());
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int bound_ = 0;
};

// SELECT and INSERT share these lists. A new column has to be added at the same place in the list,
// the Read function and the Add bindings, with one more '?' in the INSERT. The UPDATE statements
// spell out their own columns.
constexpr const char* kCompanyCols = "id, name, address, contact, phone, email, max_users";
constexpr const char* kDepartCols = "id, company, creator, parent, name, description";
constexpr const char* kUserCols =
    "id, company, depart, name, password_md5, password_length, display, phone, email, "
    "description, sex, state, role, level";
constexpr const char* kMeetingCols =
    "id, company, creator, host, max_persons, state, second, name, password, start, end_time, "
    "description, flags";

CompanyRow ReadCompany(Stmt& s) {
    // The values go in by position, so the order here must follow both kCompanyCols and the fields
    // of CompanyRow. Braces guarantee evaluation from left to right.
    return {s.U32(0), s.Str(1), s.Str(2), s.Str(3), s.Str(4), s.Str(5), s.U32(6)};
}
DepartRow ReadDepart(Stmt& s) {
    return {s.U32(0), s.U32(1), s.U32(2), s.U32(3), s.Str(4), s.Str(5)};
}
UserRow ReadUser(Stmt& s) {
    UserRow u;
    u.id = s.U32(0);
    u.company = s.U32(1);
    u.depart = s.U32(2);
    u.name = s.Str(3);
    s.Digest(4, u.password_md5);
    u.password_length = s.U32(5);
    u.display = s.Str(6);
    u.phone = s.Str(7);
    u.email = s.Str(8);
    u.description = s.Str(9);
    // The stored order is sex, state, role, level; the bindings in AddUser follow the same order.
    u.sex = s.U8(10);
    u.state = s.U8(11);
    u.role = s.U8(12);
    u.level = s.U8(13);
    return u;
}
MeetingRow ReadMeeting(Stmt& s) {
    MeetingRow m;
    m.id = s.U32(0);
    m.company = s.U32(1);
    m.creator = s.U32(2);
    m.host = s.U32(3);
    m.max_persons = s.U32(4);
    m.state = s.U8(5);
    m.second = s.U8(6);
    m.name = s.Str(7);
    m.password = s.Str(8);
    m.start = s.Str(9);
    m.end = s.Str(10);
    m.description = s.Str(11);
    m.flags = s.U32(12);
    return m;
}

// Returns a temporary. Its c_str() lives until the end of the full expression, which is long
// enough for the Stmt constructor to prepare the text.
std::string Sql(const char* head, const char* cols, const char* tail) {
    return std::string(head) + cols + tail;
}

}  // namespace

DirStore::~DirStore() {
    // sqlite3_close refuses while statements are open; each Stmt here is local to one call and
    // finalized by then.
    if (db_) sqlite3_close(db_);
}

bool DirStore::Open(const std::string& path, std::string& error) {
    // SQLite usually hands back a handle even when opening fails. The message is read from it, and
    // the destructor closes it; a null handle means that there was no memory for one.
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
        error = "cannot open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory");
        return false;
    }
    // A dump reads the file while the server holds it open: a moment's lock is waited out.
    sqlite3_busy_timeout(db_, 5000);
    // SQLite allocates this text, so it has to go back through sqlite3_free, which also accepts
    // null.
    char* message = nullptr;
    if (sqlite3_exec(db_, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
        error = std::string("cannot create the tables: ") + (message ? message : "?");
        sqlite3_free(message);
        return false;
    }
    return true;
}

// For SQL without parameters or results; the error text is dropped.
bool DirStore::Exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Inserts and hands back the new row's id, or 0 (and the row removed) beyond the id range.
template <class Bind>
static uint32_t InsertRow(sqlite3* db, const std::string& sql, const char* table, Bind bind) {
    Stmt s(db, sql.c_str());
    bind(s);
    // A taken id or name breaks a constraint and ends here with 0, and no row is added.
    if (!s.Run()) return 0;
    sqlite3_int64 id = sqlite3_last_insert_rowid(db);
    // With NULL bound, SQLite picks the largest id plus one. If 4294967294 is in use the new row
    // gets 4294967295, which is above kMaxId, so it is deleted again and the caller sees a
    // failure.
    if (id <= 0 || id > kMaxId) {
        Stmt undo(db, (std::string("DELETE FROM ") + table + " WHERE id = ?").c_str());
        undo.Int(id).Run();
        return 0;
    }
    return uint32_t(id);
}

bool DirStore::HasCompanies() {
    Stmt s(db_, "SELECT 1 FROM company LIMIT 1");
    return s.Row();
}

std::optional<CompanyRow> DirStore::Company(uint32_t id) {
    Stmt s(db_, Sql("SELECT ", kCompanyCols, " FROM company WHERE id = ?").c_str());
    s.Int(id);
    if (!s.Row()) return std::nullopt;
    return ReadCompany(s);
}

std::vector<CompanyRow> DirStore::Companies() {
    Stmt s(db_, Sql("SELECT ", kCompanyCols, " FROM company ORDER BY id").c_str());
    std::vector<CompanyRow> out;
    while (s.Row()) out.push_back(ReadCompany(s));
    return out;
}

std::optional<CompanyRow> DirStore::CompanyByName(const std::string& name) {
    // The column's NOCASE rule applies to this comparison, so "acme" finds "ACME", and UNIQUE
    // means there is at most one match.
    Stmt s(db_, Sql("SELECT ", kCompanyCols, " FROM company WHERE name = ?").c_str());
    s.Text(name);
    if (!s.Row()) return std::nullopt;
    return ReadCompany(s);
}

// Returns the new id, or 0 on failure. A row with id 0 gets the next id, any other id is used as
// given; the other Add methods with an id work the same way.
uint32_t DirStore::AddCompany(const CompanyRow& r) {
    return InsertRow(db_, Sql("INSERT INTO company (", kCompanyCols, ") VALUES (?,?,?,?,?,?,?)"),
                     "company", [&](Stmt& s) {
                         s.Id(r.id).Text(r.name).Text(r.address).Text(r.contact).Text(r.phone)
                             .Text(r.email).Int(r.max_users);
                     });
}

std::optional<DepartRow> DirStore::Depart(uint32_t id) {
    Stmt s(db_, Sql("SELECT ", kDepartCols, " FROM depart WHERE id = ?").c_str());
    s.Int(id);
    if (!s.Row()) return std::nullopt;
    return ReadDepart(s);
}

std::vector<DepartRow> DirStore::Departs(uint32_t company) {
    Stmt s(db_, Sql("SELECT ", kDepartCols, " FROM depart WHERE company = ? ORDER BY id").c_str());
    s.Int(company);
    std::vector<DepartRow> out;
    while (s.Row()) out.push_back(ReadDepart(s));
    return out;
}

uint32_t DirStore::AddDepart(const DepartRow& r) {
    return InsertRow(db_, Sql("INSERT INTO depart (", kDepartCols, ") VALUES (?,?,?,?,?,?)"),
                     "depart", [&](Stmt& s) {
                         s.Id(r.id).Int(r.company).Int(r.creator).Int(r.parent).Text(r.name)
                             .Text(r.description);
                     });
}

// The company and creator stay as they were, whatever r holds.
bool DirStore::UpdateDepart(const DepartRow& r) {
    Stmt s(db_, "UPDATE depart SET parent = ?, name = ?, description = ? WHERE id = ?");
    s.Int(r.parent).Text(r.name).Text(r.description).Int(r.id);
    // SQLite counts matched rows even if their values did not change, so 0 here means that no row
    // has this id.
    return s.Run() && sqlite3_changes(db_) == 1;
}

// Subdepartments and users that point at the department are not touched; DepartInUse tells
// beforehand whether there are such rows.
bool DirStore::DeleteDepart(uint32_t id) {
    Stmt s(db_, "DELETE FROM depart WHERE id = ?");
    s.Int(id);
    return s.Run() && sqlite3_changes(db_) == 1;
}

bool DirStore::DepartInUse(uint32_t id) {
    // ?1 is one parameter used twice, so a single Int call fills both places. LIMIT applies to the
    // whole union, so one hit of either kind is enough.
    Stmt s(db_,
           "SELECT 1 FROM depart WHERE parent = ?1 UNION ALL SELECT 1 FROM user WHERE depart = ?1 "
           "LIMIT 1");
    s.Int(id);
    return s.Row();
}

std::optional<UserRow> DirStore::User(uint32_t id) {
    Stmt s(db_, Sql("SELECT ", kUserCols, " FROM user WHERE id = ?").c_str());
    s.Int(id);
    if (!s.Row()) return std::nullopt;
    return ReadUser(s);
}

std::optional<UserRow> DirStore::UserByName(const std::string& name) {
    Stmt s(db_, Sql("SELECT ", kUserCols, " FROM user WHERE name = ?").c_str());
    s.Text(name);
    if (!s.Row()) return std::nullopt;
    return ReadUser(s);
}

std::vector<UserRow> DirStore::Users(uint32_t company) {
    Stmt s(db_, Sql("SELECT ", kUserCols, " FROM user WHERE company = ? ORDER BY id").c_str());
    s.Int(company);
    std::vector<UserRow> out;
    while (s.Row()) out.push_back(ReadUser(s));
    return out;
}

// A company without users and a failed query both give 0.
uint32_t DirStore::UserCount(uint32_t company) {
    Stmt s(db_, "SELECT COUNT(*) FROM user WHERE company = ?");
    s.Int(company);
    return s.Row() ? s.U32(0) : 0;
}

// Names are unique over the whole table, so a name taken in another company also makes this return
// 0.
uint32_t DirStore::AddUser(const UserRow& r) {
    return InsertRow(db_,
                     Sql("INSERT INTO user (", kUserCols, ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
                     "user", [&](Stmt& s) {
                         s.Id(r.id).Int(r.company).Int(r.depart).Text(r.name)
                             .Blob(r.password_md5.data(), r.password_md5.size())
                             .Int(r.password_length).Text(r.display).Text(r.phone).Text(r.email)
                             .Text(r.description).Int(r.sex).Int(r.state).Int(r.role).Int(r.level);
                     });
}

// Writes every column except the id, so r must be a complete row, for instance one from User with
// some fields changed. A name held by another user makes it fail.
bool DirStore::UpdateUser(const UserRow& r) {
    Stmt s(db_,
           "UPDATE user SET company = ?, depart = ?, name = ?, password_md5 = ?, "
           "password_length = ?, display = ?, phone = ?, email = ?, description = ?, sex = ?, "
           "state = ?, role = ?, level = ? WHERE id = ?");
    s.Int(r.company).Int(r.depart).Text(r.name)
        .Blob(r.password_md5.data(), r.password_md5.size()).Int(r.password_length)
        .Text(r.display).Text(r.phone).Text(r.email).Text(r.description).Int(r.sex).Int(r.state)
        .Int(r.role).Int(r.level).Int(r.id);
    return s.Run() && sqlite3_changes(db_) == 1;
}

// Memberships and the user go in one transaction. sqlite3_changes reports on the latest statement,
// so the user's DELETE has to run last; a user in no meeting is still deleted, while an unknown id
// gives false.
bool DirStore::DeleteUser(uint32_t id) {
    return Transaction([&] {
        Stmt members(db_, "DELETE FROM member WHERE user = ?");
        members.Int(id);
        Stmt s(db_, "DELETE FROM user WHERE id = ?");
        s.Int(id);
        return members.Run() && s.Run() && sqlite3_changes(db_) == 1;
    });
}

std::optional<MeetingRow> DirStore::Meeting(uint32_t id) {
    Stmt s(db_, Sql("SELECT ", kMeetingCols, " FROM meeting WHERE id = ?").c_str());
    s.Int(id);
    if (!s.Row()) return std::nullopt;
    return ReadMeeting(s);
}

std::vector<MeetingRow> DirStore::Meetings(uint32_t company) {
    Stmt s(db_,
           Sql("SELECT ", kMeetingCols, " FROM meeting WHERE company = ? ORDER BY id").c_str());
    s.Int(company);
    std::vector<MeetingRow> out;
    while (s.Row()) out.push_back(ReadMeeting(s));
    return out;
}

uint32_t DirStore::AddMeeting(const MeetingRow& r) {
    return InsertRow(db_,
                     Sql("INSERT INTO meeting (", kMeetingCols, ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)"),
                     "meeting", [&](Stmt& s) {
                         s.Id(r.id).Int(r.company).Int(r.creator).Int(r.host).Int(r.max_persons)
                             .Int(r.state).Int(r.second).Text(r.name).Text(r.password)
                             .Text(r.start).Text(r.end).Text(r.description).Int(r.flags);
                     });
}

// The company is not among the columns set, so a meeting stays with the one it was created in.
bool DirStore::UpdateMeeting(const MeetingRow& r) {
    Stmt s(db_,
           "UPDATE meeting SET creator = ?, host = ?, max_persons = ?, state = ?, second = ?, "
           "name = ?, password = ?, start = ?, end_time = ?, description = ?, flags = ? "
           "WHERE id = ?");
    s.Int(r.creator).Int(r.host).Int(r.max_persons).Int(r.state).Int(r.second).Text(r.name)
        .Text(r.password).Text(r.start).Text(r.end).Text(r.description).Int(r.flags).Int(r.id);
    return s.Run() && sqlite3_changes(db_) == 1;
}

// As in DeleteUser, the member rows go first and the count checked is that of the meeting's own
// DELETE.
bool DirStore::DeleteMeeting(uint32_t id) {
    return Transaction([&] {
        Stmt members(db_, "DELETE FROM member WHERE meeting = ?");
        members.Int(id);
        Stmt s(db_, "DELETE FROM meeting WHERE id = ?");
        s.Int(id);
        return members.Run() && s.Run() && sqlite3_changes(db_) == 1;
    });
}

std::vector<uint32_t> DirStore::Members(uint32_t meeting) {
    // rowid follows the order in which members were added, whereas without ORDER BY the order
    // would be up to SQLite. DumpSeed thus lists them in the order AddMember was called.
    Stmt s(db_, "SELECT user FROM member WHERE meeting = ? ORDER BY rowid");
    s.Int(meeting);
    std::vector<uint32_t> out;
    while (s.Row()) out.push_back(s.U32(0));
    return out;
}

// OR IGNORE makes adding an existing pair succeed without a second row, so true means that the
// user is a member, not that a row was added.
bool DirStore::AddMember(uint32_t meeting, uint32_t user) {
    Stmt s(db_, "INSERT OR IGNORE INTO member (meeting, user) VALUES (?, ?)");
    s.Int(meeting).Int(user);
    return s.Run();
}

// Also true when the meeting had no members, since the row count is not checked here.
bool DirStore::ClearMembers(uint32_t meeting) {
    Stmt s(db_, "DELETE FROM member WHERE meeting = ?");
    s.Int(meeting);
    return s.Run();
}

}  // namespace dirserver
