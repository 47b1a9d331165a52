// The registration window's logic: the checks in their order, the request's bytes with texts cut
// at character boundaries, and the answers.
#include <gtest/gtest.h>

#include "common/codepage.h"
#include "dirclient/forms/reg/regmodel.h"
#include "proto/codec.h"
#include "support/bytebuilder.h"
#include "tests/support/wirecodepage.h"

using namespace dirclient;

namespace {

// A set of fields that passes every check, in the order administrator, password, its repeat,
// company, phone, address, contact, email. Tests spoil single fields of it, so a refusal can be
// traced to that change.
RegFields Good() {
    return {"boss", "b0ss", "b0ss", "Acme", "555 12-3", "1 Road", "Carl", "c@acme.ex"};
}

// Makes a model whose sender stores each request in the caller's vector and reports success. The
// vector must outlive the model, which keeps its address.
RegModel Model(std::vector<proto::RegisterCompanyRequest>* sent) {
    return RegModel([](const std::string& s) { return Utf8ToWire(s); },
                    [sent](const proto::RegisterCompanyRequest& r) {
                        sent->push_back(r);
                        return true;
                    });
}

}  // namespace

TEST(Registration, ChecksInOrder) {
    std::vector<proto::RegisterCompanyRequest> sent;
    RegModel m = Model(&sent);
    struct Case {
        std::function<void(RegFields&)> change;
        const char* key;
    } cases[] = {
        {[](RegFields& f) { f.admin.clear(); f.pwd.clear(); }, "msg_adminuserempty"},
        {[](RegFields& f) { f.pwd = f.pwd2 = "abc"; f.orgname.clear(); }, "msg_adminpwdlen"},
        {[](RegFields& f) { f.pwd2 = "b0sS"; }, "msg_pwdcomfirm"},
        {[](RegFields& f) { f.orgname.clear(); f.phone = "x"; }, "msg_companynameempty"},
        {[](RegFields& f) { f.phone = "555a"; }, "msg_companyphoneerr"},
        {[](RegFields& f) { f.email = "c.d@ef"; }, "msg_companyemailerr"},
        {[](RegFields& f) { f.contact.clear(); }, "msg_companycontacterr"},
        {[](RegFields& f) { f.pwd = f.pwd2 = std::string(22, 'p'); }, "msg_pwdtoolong"},
        {[](RegFields& f) { f.admin = std::string(32, 'a'); }, "msg_usernametoolong"},
        {[](RegFields& f) { f.admin = std::string(31, 'a'); }, nullptr},
        {[](RegFields& f) { f.pwd = f.pwd2 = "abcd"; f.phone.clear(); f.addr.clear(); }, nullptr},
        {[](RegFields& f) { f.pwd = f.pwd2 = std::string(21, 'p'); }, nullptr},
    };
    size_t want_sent = 0;
    // Rows with two faults fix the order: an empty company name is reported before the bad phone.
    // Others mark the limits: a password of 21 bytes passes and 22 fails, an administrator name of
    // 31 passes and 32 fails.
    for (const Case& c : cases) {
        RegFields f = Good();
        c.change(f);
        // EXPECT_STREQ accepts null and takes two nulls as equal, so a null key in the table means
        // the form was accepted.
        EXPECT_STREQ(m.Register(f), c.key);
        if (!c.key) ++want_sent;
        // One model and one vector serve all rows, so a refused form that still sent a request
        // shows up in its own row.
        EXPECT_EQ(sent.size(), want_sent);
    }
}

// The request's bytes: each text in its field, NUL-filled; a 200-character name cut to 129.
TEST(Registration, RequestBytes) {
    std::vector<proto::RegisterCompanyRequest> sent;
    RegModel m = Model(&sent);
    RegFields f = Good();
    f.orgname = std::string(200, 'A');
    ASSERT_EQ(m.Register(f), nullptr);
    ASSERT_EQ(sent.size(), 1u);
    std::vector<uint8_t> got = proto::ToBytes(sent[0]);
    // Starting from zeros means every byte not written below must be NUL in the request too.
    std::vector<uint8_t> want(proto::RegisterCompanyRequest::kSize, 0);
    auto put = [&want](size_t at, const std::string& s) {
        std::copy(s.begin(), s.end(), want.begin() + at);
    };
    // The name's field runs up to offset 130, so after 129 letters one byte stays zero as the
    // terminator.
    put(0, std::string(129, 'A'));
    put(130, "boss");
    put(164, "b0ss");
    put(186, "1 Road");
    put(316, "Carl");
    put(344, "555 12-3");
    put(364, "c@acme.ex");
    EXPECT_EQ(got, want);
}

// In a double-byte code page the cut never splits a character.
TEST(Registration, CutAtCharacterBoundary) {
    std::vector<proto::RegisterCompanyRequest> sent;
    ScopedWireCodePage chinese(kCodePageSimplifiedChinese);  // two bytes a character here
    RegModel m = Model(&sent);
    RegFields f = Good();
    std::string name;
    for (int i = 0; i < 70; ++i) name += "会";
    f.orgname = name;
    f.contact = "张三李四王五赵六钱七孙八周九吴十郑";  // 17 characters, 34 bytes; 27 fit
    ASSERT_EQ(m.Register(f), nullptr);
    ASSERT_EQ(sent.size(), 1u);
    // 70 characters make 140 bytes. The limit of 129 would fall inside the 65th character, so the
    // cut drops back to 64 characters, 128 bytes.
    EXPECT_EQ(sent[0].company_name.size(), 128u);
    // Likewise, 27 bytes hold 13 whole characters, which take 26.
    EXPECT_EQ(sent[0].contact.size(), 26u);
    std::string back = WireToUtf8(sent[0].company_name);
    EXPECT_EQ(back.size(), 64u * 3);  // 64 whole characters in UTF-8

    // The administrator's name is refused, not cut: 16 characters are 32 bytes on the wire.
    f = Good();
    f.admin = "张三李四王五赵六钱七孙八周九吴十";
    EXPECT_STREQ(m.Register(f), "msg_usernametoolong");
    // Removes one character, three bytes in UTF-8. The remaining 15 take 30 bytes on the wire,
    // within the limit of 31.
    f.admin.resize(f.admin.size() - 3);
    EXPECT_EQ(m.Register(f), nullptr);
    // The first and the last form were sent; the refused one in between added nothing.
    EXPECT_EQ(sent.size(), 2u);
}

TEST(Registration, Answers) {
    EXPECT_STREQ(RegModel::OnResult(1).message_key, "msg_cmpnameexist");
    EXPECT_FALSE(RegModel::OnResult(1).registered);
    EXPECT_STREQ(RegModel::OnResult(2).message_key, "msg_adminnameexist");
    EXPECT_FALSE(RegModel::OnResult(2).registered);
    // Only 1 and 2 are refusals. Any other code tried here, even the otherwise unused 99, counts
    // as success.
    for (uint32_t ok : {0u, 3u, 99u}) {
        EXPECT_STREQ(RegModel::OnResult(ok).message_key, "msg_regsuccess");
        EXPECT_TRUE(RegModel::OnResult(ok).registered);
    }
}
