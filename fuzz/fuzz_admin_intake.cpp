// The administration console's reply intake on arbitrary scripts of directory replies, with the
// console's window placing the arrived records and freeing the retired ones between them, as
// its user-interface thread does. Whatever arrives, every notice is one the console knows, a
// placed record is the one its key finds, a retired record is never found again, and the texts
// stay within what their fields can give.
//
// Input: one byte, the login's company id, then a script read through fuzzscript::ScriptReader
// over fuzztables::kAdmin: replies by number, and the window's turns (Channel::kWait, no body).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <set>

#include "dirclient/forms/admin/adminmodel.h"
#include "fuzz/support/check.h"
#include "fuzz/support/script.h"
#include "fuzz/support/tables.h"
#include "proto/directory.h"

using namespace dirclient;

namespace {

using fuzzscript::Channel;

}  // namespace

namespace {

// Enters every record not placed yet, as the console's trees do; a record whose key is taken
// stays unplaced. A placed record must be the one its key finds.
template <class R>
void Place(AdminStore<R>& store, std::set<const R*>& placed) {
    auto lock = store.Lock();
    for (const auto& r : store.records()) {
        if (!placed.count(r.get()) && store.Enter(r.get())) placed.insert(r.get());
        if (placed.count(r.get())) FUZZ_CHECK(store.Find(r->id, r->company_id) == r.get());
    }
    FUZZ_CHECK(store.TableCount() == placed.size());
}

template <class R>
void Forget(std::vector<std::unique_ptr<R>>& retired, AdminStore<R>& store,
            std::set<const R*>& placed) {
    auto lock = store.Lock();
    for (const auto& r : retired) {
        FUZZ_CHECK(!store.Holds(r.get()));
        placed.erase(r.get());
    }
}

struct Console {
    AdminModel model{AdminSender{}};
    std::set<const DepartRecord*> departs;
    std::set<const UserRecord*> users;
    std::set<const MeetingRecord*> meetings;

    void Turn() {
        for (AdminNotice& n : model.TakeNotices()) {
            FUZZ_CHECK(n.message == WM_DEPART_EVENT || n.message == WM_USER_EVENT ||
                  n.message == WM_MEETING_EVENT || n.message == WM_MEETING_USER_EVENT);
            FUZZ_CHECK((n.code >= kAdminAdded && n.code <= kAdminDepartArrived) ||
                  n.code == kAdminRecordsRetired);
            FUZZ_CHECK(n.depart.has_value() == (n.code == kAdminDepartArrived));
            Forget(n.retired.departs, model.FDepartList(), departs);
            Forget(n.retired.users, model.FUserList(), users);
            Forget(n.retired.meetings, model.FMeetingList(), meetings);
            model.FreeRetired(n.retired);
        }
        Place(model.FDepartList(), departs);
        Place(model.FUserList(), users);
        Place(model.FMeetingList(), meetings);
        auto lock = model.FUserList().Lock();
        for (const auto& u : model.FUserList().records())
            FUZZ_CHECK(u->user_name.size() <= 3 * proto::kDirUserNameField &&
                  u->email.size() <= 3 * proto::kDirEmailField);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Console console;
    console.model.SetLoginInfo(1, data[0], 2);
    fuzzscript::ScriptReader script(data + 1, size - 1, fuzztables::kAdmin, Channel::kLocal);
    fuzzscript::Message m;
    while (script.Next(&m)) {
        if (m.channel == Channel::kWait)
            console.Turn();
        else
            console.model.OnConsoleReply(m.type, m.body, m.length);
    }
    console.Turn();
    return 0;
}
