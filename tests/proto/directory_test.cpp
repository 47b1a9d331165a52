// The directory protocol's records against byte layouts written out from the message tables,
// and the decoders against short, minimal, oversized and unterminated bodies.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "proto/codec.h"
#include "proto/directory.h"

using namespace proto;

namespace {

using Bytes = std::vector<uint8_t>;

// A body laid out by offset, as the tables give it.
struct Layout {
    // The body gets its full size at once, filled with zeros. Bytes a test does not set are
    // thereby expected to be zero, which covers gaps, the rest of text fields and terminating
    // NULs.
    explicit Layout(size_t size) : b(size, 0) {}
    Layout& U8(size_t at, uint8_t v) {
        b.at(at) = v;
        return *this;
    }
    // Writes the low byte first, independent of the host. at() throws on an offset past the end,
    // so a wrong table entry cannot enlarge the body.
    Layout& U16(size_t at, uint16_t v) {
        for (int i = 0; i < 2; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
        return *this;
    }
    Layout& U32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
        return *this;
    }
    // at() checks the first byte alone; the caller keeps at + n within the size. The bytes are
    // copied at once, so p need not outlive the call.
    Layout& Raw(size_t at, const void* p, size_t n) {
        std::memcpy(&b.at(at), p, n);
        return *this;
    }
    // No NUL is copied; the zero fill supplies it when the text is shorter than its field.
    Layout& Text(size_t at, const std::string& s) { return Raw(at, s.data(), s.size()); }
    Layout& Fill(size_t at, size_t n, uint8_t v) {
        std::memset(&b.at(at), v, n);
        return *this;
    }
    Bytes b;
};

// Puts the four parts into memory in written order, which is network byte order on any host.
// Ip(192, 168, 1, 20) thus matches the raw bytes c0 a8 01 14.
uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

// Consecutive values make a shifted or reversed digest visible: Seq(0xA0) runs A0, A1 and so on up
// to AF.
DirDigest Seq(uint8_t first) {
    DirDigest d;
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(first + i);
    return d;
}

struct Golden {
    const char* name;
    Bytes encoded;
    Bytes expected;
};

// Checks the announced size against the record's constant, then pairs the encoded bytes with the
// hand-made layout. The bytes are compared later, in the loop at the end of the calling test,
// where a mismatch is reported by name.
template <class R>
Golden G(const char* name, const R& r, const Layout& l) {
    EXPECT_EQ(EncodedSize(r), R::kSize) << name;
    return {name, ToBytes(r), l.b};
}

}  // namespace

TEST(DirectoryRecords, RequestsMatchTheirTables) {
    std::vector<Golden> rows;
    {
        DirLoginRequest r;
        r.flags = 0x45;
        r.mask = Ip(255, 255, 255, 0);
        r.address = Ip(192, 168, 1, 20);
        r.port = 5266;
        r.user_name = "abcdefghijklmnopqrstuvwxyz0123456789";  // 36: cut to 31
        r.digest = Seq(0xA0);
        r.last_word = 0;
        DirDigest d = Seq(0xA0);
        // The port is stored low byte first, 5266 = 0x1492 as 92 14, while the addresses keep
        // network order. The name takes 31 characters from offset 18 and a NUL at 49; bytes 50 and
        // 51 stay zero before the digest at 52.
        rows.push_back(G("DirLoginRequest", r,
                         Layout(72).U32(0, 0x45).Raw(4, "\xff\xff\xff\x00", 4)
                             .Raw(8, "\xc0\xa8\x01\x14", 4).U16(12, 5266)
                             .Text(18, "abcdefghijklmnopqrstuvwxyz01234").Raw(52, d.data(), 16)));
    }
    {
        AddUserRequest r;
        r.sex = 1;
        r.role = 2;
        r.depart_id = 7;
        r.company_id = 3;
        r.user_name = "ann";
        r.password = "secret";
        r.display_name = "Ann";
        r.phone = "555-1";
        r.email = "a@b.cd";
        rows.push_back(G("AddUserRequest", r,
                         Layout(380).U8(0, 1).U8(2, 2).U32(4, 7).U32(8, 3).Text(12, "ann")
                             .Text(46, "secret").Text(68, "Ann").Text(96, "555-1")
                             .Text(116, "a@b.cd")));
    }
    {
        ModifyUserRequest r;
        r.user_id = 9;
        r.sex = 1;
        r.role = 1;
        r.depart_id = 4;
        r.company_id = 3;
        r.password_changed = 1;
        r.user_name = "bob";
        r.password = "pw12";
        r.display_name = "Bob";
        r.phone = "1";
        r.email = "b@c.de";
        // Compared with AddUserRequest, the user id in front moves the numbers by 4, and the
        // changed mark at 16 moves the texts by another 4: the name goes from 12 to 20, the mail
        // address from 116 to 124.
        rows.push_back(G("ModifyUserRequest", r,
                         Layout(388).U32(0, 9).U8(4, 1).U8(6, 1).U32(8, 4).U32(12, 3).U32(16, 1)
                             .Text(20, "bob").Text(54, "pw12").Text(76, "Bob").Text(104, "1")
                             .Text(124, "b@c.de")));
    }
    rows.push_back(G("QueryUsersRequest", QueryUsersRequest{5, 3, 0},
                     Layout(12).U32(0, 5).U32(4, 3)));
    rows.push_back(G("DeleteUserRequest", DeleteUserRequest{5, 0, 0}, Layout(12).U32(0, 5)));
    // Both texts have fields of 66 bytes: 12 + 66 = 78 and 78 + 66 = 144, the size of the body.
    // ModifyDepartRequest has one number less in front, so its texts start 4 bytes earlier.
    rows.push_back(G("AddDepartRequest", AddDepartRequest{3, 9, 2, "Sales", "South"},
                     Layout(144).U32(0, 3).U32(4, 9).U32(8, 2).Text(12, "Sales")
                         .Text(78, "South")));
    rows.push_back(G("ModifyDepartRequest", ModifyDepartRequest{6, 2, "Ops", "Night"},
                     Layout(140).U32(0, 6).U32(4, 2).Text(8, "Ops").Text(74, "Night")));
    rows.push_back(G("QueryDepartsRequest", QueryDepartsRequest{3, 6},
                     Layout(8).U32(0, 3).U32(4, 6)));
    // The department id is the second word; the first one is 0 here.
    rows.push_back(G("DeleteDepartRequest", DeleteDepartRequest{0, 6}, Layout(8).U32(4, 6)));
    {
        AddMeetingRequest r;
        r.company_id = 3;
        r.creator_id = 9;
        r.host_id = 10;
        r.max_persons = 25;
        r.state = 1;
        r.name = "Weekly";
        r.password = "m33t";
        r.start = "2024-05-01 09:00:00";
        r.end = "2024-05-01 10:00:00";
        r.description = "All hands";
        r.flags = 3;
        // The text fields follow each other without gaps: 18 + 66 = 84, + 22 = 106, + 20 = 126, +
        // 20 = 146, + 66 = 212, where the flags close the record.
        rows.push_back(G("AddMeetingRequest", r,
                         Layout(216).U32(0, 3).U32(4, 9).U32(8, 10).U32(12, 25).U8(16, 1)
                             .Text(18, "Weekly").Text(84, "m33t").Text(106, "2024-05-01 09:00:00")
                             .Text(126, "2024-05-01 10:00:00").Text(146, "All hands")
                             .U32(212, 3)));
        ModifyMeetingRequest m;
        // Assigns the MeetingFields part alone, so both requests carry the same values. The
        // meeting id then goes in front and moves each offset by 4, for example the name from 18
        // to 22.
        static_cast<MeetingFields&>(m) = r;
        m.meeting_id = 77;
        // The layout below expects 11, which is 3 with the bit of value 8 added by the constant.
        m.flags = 3 | kMeetingPasswordChanged;
        rows.push_back(G("ModifyMeetingRequest", m,
                         Layout(220).U32(0, 77).U32(4, 3).U32(8, 9).U32(12, 10).U32(16, 25)
                             .U8(20, 1).Text(22, "Weekly").Text(88, "m33t")
                             .Text(110, "2024-05-01 09:00:00").Text(130, "2024-05-01 10:00:00")
                             .Text(150, "All hands").U32(216, 11)));
    }
    rows.push_back(G("QueryMeetingsRequest", QueryMeetingsRequest{77, 0, 3},
                     Layout(12).U32(0, 77).U32(8, 3)));
    rows.push_back(G("DeleteMeetingRequest", DeleteMeetingRequest{77, 0}, Layout(8).U32(0, 77)));
    // Eight bytes carry values; the other 43 of the 51 must be sent as zeros.
    rows.push_back(G("AddMeetingUserRequest", AddMeetingUserRequest{77, 12},
                     Layout(51).U32(0, 77).U32(4, 12)));
    rows.push_back(G("QueryMeetingUsersRequest", QueryMeetingUsersRequest{77, 0},
                     Layout(8).U32(0, 77)));
    rows.push_back(G("ClearMeetingUsersRequest", ClearMeetingUsersRequest{77, 0},
                     Layout(8).U32(0, 77)));
    // This record consists of texts alone, in fields of 130, 34, 22, 130, 28, 20 and 66 bytes, 430
    // in total.
    rows.push_back(G("RegisterCompanyRequest",
                     RegisterCompanyRequest{"Acme", "boss", "pw", "1 Road", "Carl", "12", "c@d.ef"},
                     Layout(430).Text(0, "Acme").Text(130, "boss").Text(164, "pw")
                         .Text(186, "1 Road").Text(316, "Carl").Text(344, "12")
                         .Text(364, "c@d.ef")));
    rows.push_back(G("ChangePasswordRequest", ChangePasswordRequest{9, "old1", "new22"},
                     Layout(48).U32(0, 9).Text(4, "old1").Text(26, "new22")));

    // Vector equality covers the length as well as the content, so a record that is too short or
    // too long fails here too.
    for (const Golden& g : rows) EXPECT_EQ(g.encoded, g.expected) << g.name;
}

TEST(DirectoryRecords, RepliesMatchTheirTables) {
    std::vector<Golden> rows;
    {
        DirLoginReply r;
        r.result = 0;
        r.address = Ip(10, 0, 0, 7);
        r.user_id = 12;
        r.company_id = 3;
        r.depart_id = 0;
        r.role = 1;
        r.key_material = Seq(1);
        r.display_name = "Boss";
        DirDigest d = Seq(1);
        // The user id stands at 18, which is no multiple of 4, so the record cannot be copied from
        // a normally aligned struct. The display name's field runs from 54 to the end, 28 bytes.
        rows.push_back(G("DirLoginReply", r,
                         Layout(82).Raw(4, "\x0a\x00\x00\x07", 4).U32(18, 12).U32(22, 3)
                             .U32(30, 1).Raw(38, d.data(), 16).Text(54, "Boss")));
    }
    {
        DirUserRecord r;
        r.flags = 5;
        r.user_id = 12;
        r.sex = 1;
        r.state = 1;
        r.role = 2;
        r.level = 0;
        r.depart_id = 4;
        r.company_id = 3;
        r.user_name = "ann";
        r.password_length = 6;
        r.display_name = "Ann";
        r.phone = "5";
        r.email = "a@b.cd";
        r.description = "desk 4";
        // The record holds the length of the password and not its text: 6 at offset 54, right
        // behind the 34 bytes of the user name.
        rows.push_back(G("DirUserRecord", r,
                         Layout(370).U32(0, 5).U32(4, 12).U8(8, 1).U8(9, 1).U8(10, 2).U32(12, 4)
                             .U32(16, 3).Text(20, "ann").U32(54, 6).Text(58, "Ann").Text(86, "5")
                             .Text(106, "a@b.cd").Text(304, "desk 4")));
    }
    rows.push_back(G("DirDepartRecord", DirDepartRecord{1, 3, 6, 9, 2, "Ops", "Night"},
                     Layout(152).U32(0, 1).U32(4, 3).U32(8, 6).U32(12, 9).U32(16, 2)
                         .Text(20, "Ops").Text(86, "Night")));
    {
        DirMeetingRecord r;
        r.flags = 12;
        r.meeting_id = 77;
        r.company_id = 3;
        r.creator_id = 9;
        r.host_id = 10;
        r.max_persons = 25;
        r.state = 1;
        r.second = 2;
        r.name = "Weekly";
        r.password = "m33t";
        r.start = "s";
        r.end = "e";
        r.description = "d";
        r.meeting_flags = 2;
        // State and second are neighbouring single bytes at 24 and 25, so the name starts at 26.
        // The texts then fill 194 bytes up to the flags at 220.
        rows.push_back(G("DirMeetingRecord", r,
                         Layout(224).U32(0, 12).U32(4, 77).U32(8, 3).U32(12, 9).U32(16, 10)
                             .U32(20, 25).U8(24, 1).U8(25, 2).Text(26, "Weekly").Text(92, "m33t")
                             .Text(114, "s").Text(134, "e").Text(154, "d").U32(220, 2)));
    }
    rows.push_back(G("MeetingUserRecordReply", MeetingUserRecordReply{4, 77, 12},
                     Layout(12).U32(0, 4).U32(4, 77).U32(8, 12)));
    rows.push_back(G("RegisterCompanyReply", RegisterCompanyReply{2}, Layout(4).U32(0, 2)));
    rows.push_back(G("ChangePasswordReply", ChangePasswordReply{4, 9},
                     Layout(8).U32(0, 4).U32(4, 9)));
    rows.push_back(G("DirChangeReply", DirChangeReply{0x10, 0xFFFFFFFF},
                     Layout(8).U32(0, 0x10).U32(4, 0xFFFFFFFF)));
    rows.push_back(G("DeleteDepartReply", DeleteDepartReply{0, 0, 6}, Layout(12).U32(8, 6)));
    for (const Golden& g : rows) EXPECT_EQ(g.encoded, g.expected) << g.name;
}

TEST(DirectoryRecords, EveryRecordDecodesWhatItEncodes) {
    DirMeetingRecord m;
    m.flags = 5;
    m.meeting_id = 8;
    m.name = "n";
    m.password = "p";
    m.meeting_flags = 3;
    DirMeetingRecord back;
    ASSERT_TRUE(Decode(ToBytes(m), back));
    EXPECT_EQ(back.meeting_id, 8u);
    EXPECT_EQ(back.password, "p");
    EXPECT_EQ(back.meeting_flags, 3u);

    DirLoginRequest login;
    // The 32-byte field keeps one byte for the NUL, so 31 of the 40 characters come back.
    login.user_name = std::string(40, 'x');
    DirLoginRequest login_back;
    ASSERT_TRUE(Decode(ToBytes(login), login_back));
    EXPECT_EQ(login_back.user_name, std::string(31, 'x'));

    ModifyMeetingRequest mm;
    mm.meeting_id = 4;
    mm.name = "x";
    mm.flags = 8;
    ModifyMeetingRequest mm_back;
    ASSERT_TRUE(Decode(ToBytes(mm), mm_back));
    EXPECT_EQ(mm_back.meeting_id, 4u);
    EXPECT_EQ(mm_back.name, "x");
    EXPECT_EQ(mm_back.flags, 8u);
}

// One row per reply body: the smallest body its decoder takes, and whether one byte less is
// refused.
TEST(DirectoryRecords, DecodersTakeTheirMinimumAndRefuseLess) {
    struct Row {
        const char* name;
        Bytes minimum;
        // Hides the record type behind one signature, so that a single loop can run through
        // different records.
        std::function<bool(const Bytes&)> decode;
    };
    // Builds the short form of a list record: the error flag in the first word and a zero second
    // word. MeetingUserRecordReply gets by with the flag word alone, so its row has 4 bytes.
    // Likewise, a login reply with a nonzero result is accepted at 4 bytes, and its row checks
    // that the result was read.
    auto error_list = [](size_t size) { return Layout(size).U32(0, kDirListError).U32(4, 0).b; };
    std::vector<Row> rows = {
        {"DirLoginReply ok", Layout(82).b,
         [](const Bytes& b) { DirLoginReply r; return Decode(b, r); }},
        {"DirLoginReply refused", Layout(4).U32(0, 2).b,
         [](const Bytes& b) { DirLoginReply r; return Decode(b, r) && r.result == 2; }},
        {"DirUserRecord", Layout(370).b,
         [](const Bytes& b) { DirUserRecord r; return Decode(b, r); }},
        {"DirUserRecord error", error_list(8),
         [](const Bytes& b) { DirUserRecord r; return Decode(b, r); }},
        {"DirDepartRecord", Layout(152).b,
         [](const Bytes& b) { DirDepartRecord r; return Decode(b, r); }},
        {"DirDepartRecord error", error_list(8),
         [](const Bytes& b) { DirDepartRecord r; return Decode(b, r); }},
        {"DirMeetingRecord", Layout(224).b,
         [](const Bytes& b) { DirMeetingRecord r; return Decode(b, r); }},
        {"DirMeetingRecord error", error_list(8),
         [](const Bytes& b) { DirMeetingRecord r; return Decode(b, r); }},
        {"MeetingUserRecordReply", Layout(12).b,
         [](const Bytes& b) { MeetingUserRecordReply r; return Decode(b, r); }},
        {"MeetingUserRecordReply error", Layout(4).U32(0, kDirListError).b,
         [](const Bytes& b) { MeetingUserRecordReply r; return Decode(b, r); }},
        {"DirChangeReply", Layout(8).b,
         [](const Bytes& b) { DirChangeReply r; return Decode(b, r); }},
        {"DeleteDepartReply", Layout(12).b,
         [](const Bytes& b) { DeleteDepartReply r; return Decode(b, r); }},
        {"RegisterCompanyReply", Layout(4).b,
         [](const Bytes& b) { RegisterCompanyReply r; return Decode(b, r); }},
        {"ChangePasswordReply", Layout(8).b,
         [](const Bytes& b) { ChangePasswordReply r; return Decode(b, r); }},
    };
    for (const Row& row : rows) {
        EXPECT_TRUE(row.decode(row.minimum)) << row.name;
        Bytes shorter(row.minimum.begin(), row.minimum.end() - 1);
        EXPECT_FALSE(row.decode(shorter)) << row.name << " one byte short";
        Bytes longer = row.minimum;
        // Padding to 400 goes beyond the longest record here, 370 bytes. The decoders accept exact
        // sizes, so extra bytes are refused even if they are zero.
        longer.resize(400, 0);  // beyond every record
        if (row.minimum.size() < 400) {
            EXPECT_FALSE(row.decode(longer)) << row.name << " too long";
        }
    }
    // A login refused with a short body also passes at its full size.
    DirLoginReply r;
    EXPECT_TRUE(Decode(Layout(82).U32(0, 5).b, r));
    EXPECT_EQ(r.result, 5u);
    // A list record without the error flag is not read from its short form.
    DirUserRecord u;
    // Eight bytes are enough only together with the error flag; with another flag the decoder
    // wants all 370.
    EXPECT_FALSE(Decode(Layout(8).U32(0, kDirListFresh).b, u));
    EXPECT_TRUE(Decode(Layout(8).U32(0, kDirListError).U32(4, 99).b, u));
    // The second word is still delivered in an error record, through the field it fills in the
    // full one.
    EXPECT_EQ(u.user_id, 99u);
}

// Texts that fill their field without a NUL stop at the field's end.
TEST(DirectoryRecords, UnterminatedTextsStayInsideTheirFields) {
    // From offset 20 to the end there is no zero byte, so a reader that looks for a NUL would
    // leave its field and then the body. The number at 54 has the same bytes as the fill. The name
    // must stop after 34 characters, where that number begins.
    Bytes user = Layout(370).Fill(20, 350, 'A').U32(54, 0x41414141).b;
    DirUserRecord u;
    ASSERT_TRUE(Decode(user, u));
    EXPECT_EQ(u.user_name, std::string(34, 'A'));
    EXPECT_EQ(u.display_name.size(), 28u);
    EXPECT_EQ(u.phone.size(), 20u);
    EXPECT_EQ(u.description.size(), 66u);

    DirMeetingRecord m;
    // The fill ends at 26 + 194 = 220, just before the flags, so it covers exactly the text
    // fields.
    ASSERT_TRUE(Decode(Layout(224).Fill(26, 194, 'B').b, m));
    EXPECT_EQ(m.name.size(), 66u);
    EXPECT_EQ(m.password.size(), 22u);
    EXPECT_EQ(m.start.size(), 20u);
    EXPECT_EQ(m.description.size(), 66u);

    DirLoginReply login;
    // This field ends with the body at 54 + 28 = 82, so reading one byte more would already be
    // outside.
    ASSERT_TRUE(Decode(Layout(82).Fill(54, 28, 'C').b, login));
    EXPECT_EQ(login.display_name, std::string(28, 'C'));

    DirDepartRecord d;
    ASSERT_TRUE(Decode(Layout(152).Fill(20, 132, 'D').b, d));
    EXPECT_EQ(d.name.size(), 66u);
    EXPECT_EQ(d.description.size(), 66u);
}

TEST(DirectoryRecords, ShortestReplyBodies) {
    struct Row {
        uint16_t type;
        Bytes body;
        // Most limits appear as a pair, one byte short and just enough. With bit 0x10 in the first
        // word, 4004 and 4016 pass at 8 bytes and 4020 at 4, while 4004 with the value 1 needs
        // 370. The value 0x14 shows that a further bit does not disturb this. Types 3999, 4024 and
        // 3000 are refused although they bring 100 bytes.
        bool enough;
    } rows[] = {
        {4000, Layout(4).U32(0, 1).b, true},
        {4000, Layout(3).b, false},
        {4000, Layout(81).b, false},  // result 0 needs the whole reply
        {4000, Layout(82).b, true},
        {4001, {}, true},
        {4006, {}, true},
        {4009, {}, true},
        {4018, {}, true},
        {4019, {}, true},
        {4021, {}, true},
        {4002, Layout(7).b, false},
        {4002, Layout(8).b, true},
        {4017, Layout(8).b, true},
        {4013, Layout(11).b, false},
        {4013, Layout(12).b, true},
        {4004, Layout(8).U32(0, 0x10).b, true},
        {4004, Layout(7).U32(0, 0x10).b, false},
        {4004, Layout(369).U32(0, 1).b, false},
        {4004, Layout(370).U32(0, 1).b, true},
        {4012, Layout(151).b, false},
        {4012, Layout(152).b, true},
        {4016, Layout(223).b, false},
        {4016, Layout(8).U32(0, 0x14).b, true},
        {4020, Layout(4).U32(0, 0x10).b, true},
        {4020, Layout(11).b, false},
        {4020, Layout(12).b, true},
        {4022, Layout(3).b, false},
        {4022, Layout(4).b, true},
        {4023, Layout(7).b, false},
        {4023, Layout(8).b, true},
        {3999, Layout(100).b, false},
        {4024, Layout(100).b, false},
        {3000, Layout(100).b, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ReplyLongEnough(r.type, r.body), r.enough) << r.type << " " << r.body.size();
}

// The body key: filler, the dotted address text with its NUL, exclusive-or the material.
TEST(DirectoryRecords, SessionKeyFromTheLoginReply) {
    DirDigest material = Seq(0x10);
    uint8_t expected[16];
    const char text[] = "192.168.100.200";  // 15 characters and the NUL fill the key
    // For the first byte this is '1', 0x31, exclusive-or 0x10, which gives 0x21. The NUL takes
    // part as the last byte and leaves 0x1F, the material itself.
    for (int i = 0; i < 16; ++i) expected[i] = uint8_t(text[i]) ^ uint8_t(0x10 + i);
    DirSessionKey key = MakeSessionKey(material, Ip(192, 168, 100, 200));
    EXPECT_EQ(0, std::memcmp(key.data(), expected, 16));

    // A short text leaves the filler 0x36 after its NUL.
    const char short_text[] = "1.2.3.4";
    for (int i = 0; i < 16; ++i) {
        // Indexes 0 to 7 cover the seven characters and their NUL. From index 8 on the filler is
        // used, so byte 8 becomes 0x36 exclusive-or 0x18 = 0x2E.
        uint8_t plain = i < 8 ? uint8_t(short_text[i]) : 0x36;
        expected[i] = plain ^ uint8_t(0x10 + i);
    }
    key = MakeSessionKey(material, Ip(1, 2, 3, 4));
    EXPECT_EQ(0, std::memcmp(key.data(), expected, 16));
}
