/*
 * Turns a line-based seed text into checked rows, writes those rows into a store, and writes a
 * store back out as such a text. ParseSeed passes each line that is neither blank nor a comment to
 * Tokenize, then reads the resulting Line through a LineReader, which remembers the first error
 * and the keys asked for. Companies and repeated ids are checked line by line, departments and
 * members once all lines are read. ApplySeed relies on the explicit, nonzero ids that ParseSeed
 * ensures. DumpSeed must keep to the syntax that Tokenize and ParseSeed accept.
 */
#include "testbed/dirserver/seed.h"

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/codepage.h"
#include "common/md5.h"

namespace dirserver {

namespace {

// One line: a keyword, a number, then key=value pairs; a value may be "double quoted" to hold
// blanks.
struct Line {
    // Counted from 1 over all lines of the text, blank ones and comments included, so a message
    // points at the right place in an editor.
    int number = 0;
    std::string keyword;
    // Kept as text, so that a bad id can be quoted in the message.
    std::string id;
    std::map<std::string, std::string> values;
};

// Splits a line with one index, i, which the lambdas share: skip moves it over blanks, word takes
// the text up to the next blank. "user 7 name=Ann role=1" gives keyword user, id 7 and two values.
// Only the form is checked here; whether the id is a number and the keys are known is left to
// LineReader and ParseSeed.
bool Tokenize(const std::string& text, int number, Line& out, std::string& error) {
    out = Line{};
    out.number = number;
    size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
    };
    auto word = [&] {
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') ++i;
        return text.substr(start, i - start);
    };
    skip();
    out.keyword = word();
    skip();
    // For any other keyword the next word is the id, whatever it looks like: "company name=x"
    // makes "name=x" the id, which LineReader::Id then refuses.
    if (out.keyword == "codepage" || out.keyword == "guests") {
        // no id
    } else {
        out.id = word();
    }
    // skip runs before each test, so trailing blanks or a '\r' end the loop instead of being taken
    // for a key.
    for (skip(); i < text.size(); skip()) {
        size_t eq = text.find('=', i);
        size_t blank = text.find_first_of(" \t", i);
        // A blank before the next '=' means that the word at i has no '=' of its own. In "abc
        // name=x" the blank is at 3 and the '=' at 8; without this test the key would become "abc
        // name".
        if (eq == std::string::npos || (blank != std::string::npos && blank < eq)) {
            // The code page number is a bare word, so it arrives here and goes into id, where
            // ParseSeed looks for it.
            if (out.keyword == "codepage") {
                out.id = word();
                continue;
            }
            error = "line " + std::to_string(number) + ": expected key=value";
            return false;
        }
        std::string key = text.substr(i, eq - i);
        i = eq + 1;
        std::string value;
        if (i < text.size() && text[i] == '"') {
            // Inside quotes \" \\ \n \r stand for a quote, a backslash and the two line
            // breaks, so a dump can carry any text; any other backslash is kept as it is.
            bool closed = false;
            // i starts just after the opening quote and is left just after the closing one, where
            // the outer loop goes on.
            for (++i; i < text.size(); ++i) {
                char ch = text[i];
                if (ch == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                // The bound keeps a backslash at the very end of the line from reading past the
                // text; it is then added as it stands and the quote counts as unterminated.
                if (ch == '\\' && i + 1 < text.size()) {
                    char next = text[i + 1];
                    if (next == '"' || next == '\\' || next == 'n' || next == 'r') {
                        value += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
                        // Moves i onto the escaped character, and the loop's own ++i moves past
                        // it. Otherwise an escaped quote would be looked at again and close the
                        // value.
                        ++i;
                        continue;
                    }
                }
                value += ch;
            }
            if (!closed) {
                error = "line " + std::to_string(number) + ": unterminated quote";
                return false;
            }
        } else {
            // Without quotes the value ends at the next blank and may be empty; backslashes in it
            // are plain characters.
            value = word();
        }
        // emplace leaves an existing key alone and reports it, so a repeated key is an error
        // rather than one value silently winning.
        if (!out.values.emplace(key, value).second) {
            error = "line " + std::to_string(number) + ": " + key + " given twice";
            return false;
        }
    }
    return true;
}

// Takes decimal digits only, without sign or blanks. Ten digits are at most 9999999999, which the
// 64-bit sum holds, so the range test after the loop is exact: 4294967295 passes, 4294967296 does
// not. Leading zeros count towards the length. out is left untouched on false.
bool ParseU32(const std::string& text, uint32_t& out) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    out = uint32_t(v);
    return true;
}

// Typed access to one Line. The getters do not stop at an error: they return some value and leave
// the verdict in ok_, so a row can be filled in one go and judged by a single Done call. The line
// and the error text are held by reference and must outlive the reader.
class LineReader {
public:
    LineReader(const Line& line, std::string& error) : line_(line), error_(error) {}

    // The first failure writes the message and later ones leave it alone. The result is false in
    // either case, so ParseSeed can report and leave in one statement.
    bool Fail(const std::string& what) {
        if (ok_) error_ = "line " + std::to_string(line_.number) + ": " + what;
        ok_ = false;
        return false;
    }
    // The line's id: 1 to 0xFFFFFFFE.
    uint32_t Id() {
        uint32_t v = 0;
        // 0 is refused because the store reads it as a request for the next id, 0xFFFFFFFF because
        // it means a failure on the wire.
        if (!ParseU32(line_.id, v) || v == 0 || v == 0xFFFFFFFFu) Fail("bad id '" + line_.id + "'");
        return v;
    }
    // def stands for an absent key, not for a bad value: "max=abc" fails the line although a
    // default exists. The key goes into used_ either way.
    uint32_t U32(const char* key, uint32_t def, bool required = false) {
        auto it = line_.values.find(key);
        used_.insert(key);
        if (it == line_.values.end()) {
            if (required) Fail(std::string("missing ") + key);
            return def;
        }
        uint32_t v = 0;
        if (!ParseU32(it->second, v)) Fail(std::string("bad ") + key);
        return v;
    }
    // The limit is tested on the full 32-bit value before narrowing: "level=300" fails, where a
    // bare cast would have stored 44.
    uint8_t Small(const char* key, uint8_t def, uint8_t max) {
        uint32_t v = U32(key, def);
        if (v > max) Fail(std::string(key) + " above " + std::to_string(max));
        return uint8_t(v);
    }
    std::string Text(const char* key, const std::string& def = "", bool required = false) {
        auto it = line_.values.find(key);
        used_.insert(key);
        if (it == line_.values.end()) {
            if (required) Fail(std::string("missing ") + key);
            return def;
        }
        return it->second;
    }
    // Unlike Text, this tells an absent key from an empty value. ParseSeed needs that for
    // password, where an empty text is still a password and only a missing key calls for md5.
    std::optional<std::string> Optional(const char* key) {
        auto it = line_.values.find(key);
        used_.insert(key);
        if (it == line_.values.end()) return std::nullopt;
        return it->second;
    }
    // Unknown keys are mistakes in a test's seed: refused, so they do not pass unnoticed.
    bool Done() {
        // Call this after the last getter, since a key not yet asked for counts as unknown. A new
        // key in the seed therefore needs a getter call before Done.
        for (const auto& kv : line_.values)
            if (!used_.count(kv.first)) Fail("unknown key " + kv.first);
        return ok_;
    }

private:
    const Line& line_;
    std::string& error_;
    std::set<std::string> used_;
    bool ok_ = true;
};

// "3,5,8" gives three ids in that order, and an empty text gives an empty list. ok is only ever
// cleared here, so the caller must start it at true. A bad or zero item also drops the ids read
// before it.
std::vector<uint32_t> ParseIdList(const std::string& text, bool& ok) {
    std::vector<uint32_t> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        uint32_t v = 0;
        if (!ParseU32(item, v) || v == 0) {
            ok = false;
            return {};
        }
        out.push_back(v);
    }
    return out;
}

// A text value as DumpSeed writes it: always quoted, so blanks, '#' and '=' stay inside.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    // The reverse of the escapes in Tokenize, so a new escape has to be added in both places. The
    // line breaks matter because ParseSeed cuts the text at '\n' before any quote is looked at.
    for (char ch : text) {
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += ch;
        }
    }
    return out + '"';
}

// Appends key="text" unless the text is empty (the seed's default).
void TextKey(std::string& line, const char* key, const std::string& text) {
    if (!text.empty()) line += std::string(" ") + key + "=" + Quoted(text);
}

// Zeros are written too, because a missing number need not mean 0: a meeting line without max
// reads back as 10.
void NumberKey(std::string& line, const char* key, uint32_t value) {
    line += std::string(" ") + key + "=" + std::to_string(value);
}

}  // namespace

// Hashes the converted bytes, not the UTF-8 text, so a password with non-ASCII characters can have
// a different digest under each code page. The length handed back also counts converted bytes;
// pass null when it is not wanted.
proto::DirDigest PasswordDigest(const std::string& utf8, int codepage, uint32_t* wire_length) {
    std::string wire = Utf8ToCodePage(utf8, codepage);
    proto::DirDigest d;
    Md5Digest(wire.data(), wire.size(), d.data());
    if (wire_length) *wire_length = uint32_t(wire.size());
    return d;
}

// Works in two passes: the first fills out and refuses what a line, or the lines before it, show
// to be wrong; the second checks references among the collected rows. out is cleared at the start
// and may hold part of the seed when the result is false.
bool ParseSeed(const std::string& text, Seed& out, std::string& error) {
    out = Seed{};
    std::stringstream in(text);
    std::string raw;
    int number = 0;
    // Ids seen so far, one set per kind, so a company and a user may share a number. Guests use
    // the same sets as user lines, since they become rows of the same table.
    std::set<uint32_t> companies, departs, users, meetings;
    std::set<std::string> user_names;
    while (std::getline(in, raw)) {
        ++number;
        size_t first = raw.find_first_not_of(" \t\r");
        // '#' and ';' open a comment only as the first character that is not blank; further along
        // they are ordinary text.
        if (first == std::string::npos || raw[first] == '#' || raw[first] == ';') continue;
        Line line;
        if (!Tokenize(raw, number, line, error)) return false;
        LineReader r(line, error);
        if (line.keyword == "codepage") {
            uint32_t cp = 0;
            if (!ParseU32(line.id, cp) ||
                (cp != kCodePageSimplifiedChinese && cp != kCodePageTraditionalChinese &&
                 cp != kCodePageWestern && cp != kCodePageUtf8))
                return r.Fail("codepage: 936, 950, 1252 or 65001");
            // Applies to the whole seed wherever the line stands, because passwords are converted
            // only later, in ApplySeed.
            out.codepage = int(cp);
        } else if (line.keyword == "company") {
            CompanyRow c;
            c.id = r.Id();
            c.name = r.Text("name", "", true);
            c.address = r.Text("address");
            c.contact = r.Text("contact");
            c.phone = r.Text("phone");
            c.email = r.Text("email");
            c.max_users = r.U32("max_users", 0);
            if (!r.Done()) return false;
            if (!companies.insert(c.id).second) return r.Fail("company id repeated");
            out.companies.push_back(c);
        } else if (line.keyword == "depart") {
            DepartRow d;
            d.id = r.Id();
            d.company = r.U32("company", 0, true);
            d.parent = r.U32("parent", 0);
            d.creator = r.U32("creator", 0);
            d.name = r.Text("name", "", true);
            d.description = r.Text("description");
            if (!r.Done()) return false;
            // The company has to be declared on an earlier line. The parent may come later, so it
            // waits for the second pass.
            if (!companies.count(d.company)) return r.Fail("unknown company");
            if (!departs.insert(d.id).second) return r.Fail("department id repeated");
            out.departs.push_back(d);
        } else if (line.keyword == "user") {
            SeedUser u;
            u.row.id = r.Id();
            u.row.company = r.U32("company", 0, true);
            u.row.depart = r.U32("depart", 0);
            u.row.name = r.Text("name", "", true);
            u.password = r.Optional("password");
            std::optional<std::string> md5 = r.Optional("md5");
            u.row.password_length = r.U32("password_length", 0);
            // A missing display name falls back to the login name, which is why name has to be
            // read first.
            u.row.display = r.Text("display", u.row.name);
            u.row.phone = r.Text("phone");
            u.row.email = r.Text("email");
            u.row.description = r.Text("description");
            u.row.role = r.Small("role", 0, 2);
            u.row.sex = r.Small("sex", 0, 1);
            u.row.state = r.Small("state", 0, 1);
            u.row.level = r.Small("level", 0, 255);
            if (!r.Done()) return false;
            // Equal answers mean both keys or neither. With a password, ApplySeed computes digest
            // and length and overwrites password_length; with md5, the length given on the line is
            // the one stored.
            if (u.password.has_value() == md5.has_value())
                return r.Fail("a user has either password or md5");
            if (md5) {
                if (md5->size() != 32) return r.Fail("md5 is 32 hexadecimal digits");
                for (size_t i = 0; i < 16; ++i) {
                    // Two digits make one byte, the high one first: "a3" gives 10, then 10 * 16 +
                    // 3 = 163.
                    uint32_t byte = 0;
                    for (int k = 0; k < 2; ++k) {
                        char ch = (*md5)[2 * i + k];
                        int v = ch >= '0' && ch <= '9'   ? ch - '0'
                                : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                                : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                         : -1;
                        if (v < 0) return r.Fail("md5 is 32 hexadecimal digits");
                        byte = byte * 16 + uint32_t(v);
                    }
                    u.row.password_md5[i] = uint8_t(byte);
                }
            }
            if (!companies.count(u.row.company)) return r.Fail("unknown company");
            if (!users.insert(u.row.id).second) return r.Fail("user id repeated");
            std::string lower = u.row.name;
            // tolower is undefined for negative values, which non-ASCII bytes are where char is
            // signed, hence the cast. Names that differ only in ASCII case clash here as they do
            // in the user table.
            for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            if (!user_names.insert(lower).second) return r.Fail("user name repeated");
            out.users.push_back(u);
        } else if (line.keyword == "meeting") {
            SeedMeeting m;
            m.row.id = r.Id();
            m.row.company = r.U32("company", 0, true);
            m.row.creator = r.U32("creator", 0);
            m.row.host = r.U32("host", 0);
            m.row.max_persons = r.U32("max", 10);
            m.row.state = r.Small("state", 0, 1);
            m.row.name = r.Text("name", "", true);
            m.row.password = r.Text("password");
            m.row.start = r.Text("start");
            m.row.end = r.Text("end");
            m.row.description = r.Text("description");
            // Other bits are dropped without an error.
            m.row.flags = r.U32("flags", 0) & (proto::kMeetingMicOpen | proto::kMeetingVideoViaServer);
            bool ok = true;
            // Without the key the meeting has no members. ok needs its own test after Done,
            // because the reader knows nothing about the contents of the list.
            if (auto members = r.Optional("members")) m.members = ParseIdList(*members, ok);
            if (!r.Done()) return false;
            if (!ok) return r.Fail("members: user ids separated by commas");
            if (!companies.count(m.row.company)) return r.Fail("unknown company");
            if (!meetings.insert(m.row.id).second) return r.Fail("meeting id repeated");
            out.meetings.push_back(m);
        } else if (line.keyword == "guests") {
            SeedGuests g;
            g.company = r.U32("company", 0, true);
            g.depart = r.U32("depart", 0);
            g.first_id = r.U32("first_id", 0, true);
            g.count = r.U32("count", 20);
            g.stem = r.Text("stem", "", true);
            g.password = r.Text("password", "", true);
            if (!r.Done()) return false;
            if (!companies.count(g.company)) return r.Fail("unknown company");
            // The count is limited first and the sum taken in 64 bits, so it cannot wrap. The last
            // id is first_id + count - 1, which this keeps at 0xFFFFFFFE or below, the highest id
            // the store accepts.
            if (g.first_id == 0 || g.count > 1000 || uint64_t(g.first_id) + g.count > 0xFFFFFFFFull)
                return r.Fail("guest ids out of range");
            // Claims each id and name the group will take, so a clash with a user line or another
            // group shows here. first_id=100 count=3 stem=Guest claims ids 100 to 102 and the
            // names guest1 to guest3.
            for (uint32_t k = 0; k < g.count; ++k) {
                if (!users.insert(g.first_id + k).second) return r.Fail("guest id repeated");
                std::string name = g.stem + std::to_string(k + 1);
                for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
                if (!user_names.insert(name).second) return r.Fail("guest name repeated");
            }
            out.guests.push_back(g);
        } else {
            error = "line " + std::to_string(number) + ": unknown keyword '" + line.keyword + "'";
            return false;
        }
    }
    // References that may point forward.
    std::map<uint32_t, uint32_t> depart_company;
    for (const DepartRow& d : out.departs) depart_company[d.id] = d.company;
    std::map<uint32_t, uint32_t> user_company;
    for (const SeedUser& u : out.users) user_company[u.row.id] = u.row.company;
    // Guests go into the same map, so a meeting may have them as members or host.
    for (const SeedGuests& g : out.guests)
        for (uint32_t k = 0; k < g.count; ++k) user_company[g.first_id + k] = g.company;
    // False both for an unknown id and for one of another company, so the two cases share a
    // message.
    auto in_company = [](const std::map<uint32_t, uint32_t>& m, uint32_t id, uint32_t company) {
        auto it = m.find(id);
        return it != m.end() && it->second == company;
    };
    for (const DepartRow& d : out.departs) {
        if (d.parent && !in_company(depart_company, d.parent, d.company)) {
            error = "department " + std::to_string(d.id) + ": parent not of its company";
            return false;
        }
        // A chain of parents must end at the top.
        uint32_t at = d.parent;
        // Climbs from d until the parent is 0. Meeting d again shows a loop through d itself; the
        // step limit ends a walk that enters a loop d is not part of, as when 3 has parent 1 while
        // 1 and 2 are each other's parents. A sound chain takes fewer steps than there are
        // departments.
        for (size_t steps = 0; at; ++steps) {
            if (at == d.id || steps > out.departs.size()) {
                error = "department " + std::to_string(d.id) + ": its parents form a loop";
                return false;
            }
            for (const DepartRow& p : out.departs)
                if (p.id == at) {
                    at = p.parent;
                    break;
                }
        }
    }
    for (const SeedUser& u : out.users) {
        if (u.row.depart && !in_company(depart_company, u.row.depart, u.row.company)) {
            error = "user " + std::to_string(u.row.id) + ": department not of its company";
            return false;
        }
    }
    for (const SeedGuests& g : out.guests) {
        if (g.depart && !in_company(depart_company, g.depart, g.company)) {
            error = "guests: department not of their company";
            return false;
        }
    }
    for (const SeedMeeting& m : out.meetings) {
        for (uint32_t id : m.members) {
            if (!in_company(user_company, id, m.row.company)) {
                error = "meeting " + std::to_string(m.row.id) + ": member " + std::to_string(id) +
                        " not of its company";
                return false;
            }
        }
        if (m.row.host && !in_company(user_company, m.row.host, m.row.company)) {
            error = "meeting " + std::to_string(m.row.id) + ": host not of its company";
            return false;
        }
    }
    return true;
}

bool LoadSeed(const std::string& path, Seed& out, std::string& error) {
    // Binary mode hands over the bytes unchanged; Tokenize treats the '\r' of Windows line ends as
    // a blank. An empty file is a valid seed without rows.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return ParseSeed(text.str(), out, error);
}

bool ApplySeed(const Seed& seed, DirStore& store, std::string& error) {
    // Each Add returns the id it stored, or 0 on failure, so one comparison with the wanted id
    // catches both. A row with id 0 would be given a fresh id and count as failed, which is why
    // ids must be explicit. The first mismatch ends the writing.
    bool ok = store.Transaction([&] {
        for (const CompanyRow& c : seed.companies)
            if (store.AddCompany(c) != c.id) return false;
        for (const DepartRow& d : seed.departs)
            if (store.AddDepart(d) != d.id) return false;
        for (const SeedUser& su : seed.users) {
            // A copy, as the seed is const. A user given by md5 keeps the digest and length from
            // its line.
            UserRow u = su.row;
            if (su.password) u.password_md5 = PasswordDigest(*su.password, seed.codepage,
                                                             &u.password_length);
            if (store.AddUser(u) != u.id) return false;
        }
        for (const SeedGuests& g : seed.guests) {
            for (uint32_t k = 0; k < g.count; ++k) {
                UserRow u;
                u.id = g.first_id + k;
                u.company = g.company;
                u.depart = g.depart;
                // Ids count from first_id but names from 1, so id 100 goes with stem1. The names
                // must be built as in ParseSeed, which checked them for repeats.
                u.name = g.stem + std::to_string(k + 1);
                u.display = u.name;
                u.password_md5 = PasswordDigest(g.password, seed.codepage, &u.password_length);
                if (store.AddUser(u) != u.id) return false;
            }
        }
        for (const SeedMeeting& m : seed.meetings) {
            if (store.AddMeeting(m.row) != m.row.id) return false;
            for (uint32_t id : m.members)
                if (!store.AddMember(m.row.id, id)) return false;
        }
        return true;
    });
    if (!ok) error = "the seed could not be written into the store";
    return ok;
}

// Each company comes before its departments, users and meetings, because ParseSeed wants it
// declared first. Departments follow in id order and may precede their parent, which ParseSeed
// allows. Guest accounts come out as plain user lines, since the store does not mark them.
std::string DumpSeed(DirStore& store, int codepage) {
    std::string out = "codepage " + std::to_string(codepage) + "\n";
    for (const CompanyRow& c : store.Companies()) {
        std::string line = "company " + std::to_string(c.id) + " name=" + Quoted(c.name);
        TextKey(line, "address", c.address);
        TextKey(line, "contact", c.contact);
        TextKey(line, "phone", c.phone);
        TextKey(line, "email", c.email);
        NumberKey(line, "max_users", c.max_users);
        out += line + "\n";
        for (const DepartRow& d : store.Departs(c.id)) {
            line = "depart " + std::to_string(d.id);
            NumberKey(line, "company", d.company);
            NumberKey(line, "parent", d.parent);
            NumberKey(line, "creator", d.creator);
            line += " name=" + Quoted(d.name);
            TextKey(line, "description", d.description);
            out += line + "\n";
        }
        for (const UserRow& u : store.Users(c.id)) {
            line = "user " + std::to_string(u.id);
            NumberKey(line, "company", u.company);
            NumberKey(line, "depart", u.depart);
            // The store holds no password text, so the digest is written; its length must go
            // along, as it cannot be derived from the digest.
            line += " name=" + Quoted(u.name) + " md5=" + DigestToHex(u.password_md5.data());
            NumberKey(line, "password_length", u.password_length);
            // Written even when empty: without the key ParseSeed would put the login name in its
            // place.
            line += " display=" + Quoted(u.display);
            TextKey(line, "phone", u.phone);
            TextKey(line, "email", u.email);
            TextKey(line, "description", u.description);
            NumberKey(line, "role", u.role);
            NumberKey(line, "sex", u.sex);
            NumberKey(line, "state", u.state);
            NumberKey(line, "level", u.level);
            out += line + "\n";
        }
        for (const MeetingRow& m : store.Meetings(c.id)) {
            line = "meeting " + std::to_string(m.id);
            NumberKey(line, "company", m.company);
            line += " name=" + Quoted(m.name);
            TextKey(line, "password", m.password);
            NumberKey(line, "host", m.host);
            NumberKey(line, "creator", m.creator);
            NumberKey(line, "max", m.max_persons);
            NumberKey(line, "state", m.state);
            NumberKey(line, "flags", m.flags);
            TextKey(line, "start", m.start);
            TextKey(line, "end", m.end);
            TextKey(line, "description", m.description);
            std::string members;
            for (uint32_t id : store.Members(m.id))
                members += (members.empty() ? "" : ",") + std::to_string(id);
            // Digits and commas need no quotes, and a missing key reads back as an empty list.
            if (!members.empty()) line += " members=" + members;
            out += line + "\n";
        }
    }
    return out;
}

}  // namespace dirserver
