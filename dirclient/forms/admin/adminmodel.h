// The administration console's logic without widgets: its own stores of departments, users and
// meetings (a list and a key table per kind, one lock per kind), the lookups the management
// pages share, the editors' state, the three initial queries, and the reply intake that turns
// the directory server's administration replies into notices for the console.
//
// Threads: OnConsoleReply runs on the link's thread (under the service's console lock); it
// copies what it reads into records and notices, queues the notices and wakes the window,
// which drains the queue on the user-interface thread in order. Everything else runs on the
// user-interface thread and takes a kind's lock for every walk or change of that kind.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/hashtable.h"
#include "dirclient/core/dirrecords.h"
#include "dirclient/core/dirservice.h"
#include "proto/directory.h"

namespace dirclient {

// wParam codes of the console's notices (WM_DEPART_EVENT, WM_USER_EVENT, WM_MEETING_EVENT,
// WM_MEETING_USER_EVENT).
enum AdminEventCode : uint32_t {
    kAdminAdded = 1,           // lParam: id
    kAdminModified = 2,        // lParam: id
    kAdminListComplete = 3,    // lParam 0; WM_MEETING_USER_EVENT: a member's user id
    kAdminDeleted = 4,         // lParam: id
    kAdminAddFailed = 5,       // lParam: id (users: -1 when the user limit is reached)
    kAdminModifyFailed = 6,    // lParam: id
    kAdminRecordError = 7,     // a record reply with the error flag; lParam: its second word
    kAdminDeleteFailed = 8,    // lParam: id
    kAdminDepartReset = 9,     // a fresh department list begins; lParam 0
    kAdminDepartArrived = 10,  // one department arrived; the notice carries a copy of it
    // Ours: a fresh list of users or meetings replaced the records in `retired`.
    kAdminRecordsRetired = 0x100,
};

// Records that a fresh list took out of the console's stores. They travel to the
// user-interface thread inside a notice and are freed there, after every notice posted before
// them was handled.
struct AdminRetired {
    std::vector<std::unique_ptr<DepartRecord>> departs;
    std::vector<std::unique_ptr<UserRecord>> users;
    std::vector<std::unique_ptr<MeetingRecord>> meetings;
    bool empty() const { return departs.empty() && users.empty() && meetings.empty(); }
};

// One posted notice: a window-message id, its code and lParam.
struct AdminNotice {
    uint32_t message = 0;  // WM_DEPART_EVENT, WM_USER_EVENT, WM_MEETING_EVENT, WM_MEETING_USER_EVENT
    uint32_t code = 0;     // AdminEventCode
    int64_t lparam = 0;
    std::optional<DepartRecord> depart;  // code 10: the department as it arrived
    AdminRetired retired;                // code 9 and kAdminRecordsRetired
};

// Notices in posting order; any thread pushes, the user-interface thread takes them all.
class AdminNoticeQueue {
public:
    // True when the queue was empty before (the window needs a wake-up).
    bool Push(AdminNotice notice);
    std::deque<AdminNotice> TakeAll();
    size_t size() const;

private:
    mutable std::mutex lock_;
    std::deque<AdminNotice> queue_;
};

// The key of a console record in its kind's table: the id followed by the company id, as the
// record's first 8 bytes hold them. The table keeps a pointer to the key it was given, so
// the store keeps each placed record's key beside it for as long as it is entered.
struct AdminKey {
    uint32_t words[2];
    AdminKey(uint32_t id, uint32_t company_id) : words{id, company_id} {}
    const void* data() const { return words; }
    static constexpr int kLength = 8;
};

// One kind's store: the records in arrival order and the table of the placed ones, guarded by
// one re-entrant lock. Every member but Lock() must be called while holding it.
template <class R>
class AdminStore {
public:
    explicit AdminStore(uint32_t expected_count) : table_(hash_init(expected_count)) {}
    ~AdminStore() { hash_destroy(table_, 0, nullptr, nullptr); }
    AdminStore(const AdminStore&) = delete;
    AdminStore& operator=(const AdminStore&) = delete;

    std::unique_lock<std::recursive_mutex> Lock() {
        return std::unique_lock<std::recursive_mutex>(lock_);
    }

    const std::vector<std::unique_ptr<R>>& records() const { return list_; }
    // The placed record under {id, company id}, or null.
    R* Find(uint32_t id, uint32_t company_id) const {
        AdminKey key(id, company_id);
        return static_cast<R*>(hash_get(table_, key.data(), AdminKey::kLength));
    }
    // Appends a record to the list (not to the table); returns it.
    R* Append(std::unique_ptr<R> record) {
        list_.push_back(std::move(record));
        return list_.back().get();
    }
    // Enters a record of the list in the table under its own key. False when the record is not
    // in the list or its key is taken already.
    bool Enter(R* record) {
        if (!Holds(record)) return false;
        auto key = std::make_unique<AdminKey>(record->id, record->company_id);
        if (hash_add(table_, key->data(), AdminKey::kLength, record) != 0) return false;
        keys_[record] = std::move(key);
        return true;
    }
    // Takes a record out of the table and the list; the caller frees it (null: not held).
    std::unique_ptr<R> Take(R* record) {
        for (auto it = list_.begin(); it != list_.end(); ++it) {
            if (it->get() != record) continue;
            Unkey(record);
            std::unique_ptr<R> out = std::move(*it);
            list_.erase(it);
            return out;
        }
        return nullptr;
    }
    // Takes every record out of the table and the list.
    std::vector<std::unique_ptr<R>> TakeAll() {
        for (const auto& r : list_) Unkey(r.get());
        std::vector<std::unique_ptr<R>> out;
        out.swap(list_);
        return out;
    }
    bool Holds(const R* record) const {
        for (const auto& r : list_)
            if (r.get() == record) return true;
        return false;
    }
    uint32_t TableCount() const { return hash_count(table_); }

private:
    // Takes a placed record's key out of the table.
    void Unkey(const R* record) {
        auto it = keys_.find(record);
        if (it == keys_.end()) return;
        hash_remove(table_, it->second->data(), AdminKey::kLength);
        keys_.erase(it);
    }

    std::recursive_mutex lock_;  // critical sections are re-entrant: walks may call lookups
    std::vector<std::unique_ptr<R>> list_;
    HashTable* table_;
    std::unordered_map<const R*, std::unique_ptr<AdminKey>> keys_;
};

// Every request the console sends (all encrypted, all of the administration range).
using AdminRequest =
    std::variant<proto::QueryDepartsRequest, proto::QueryUsersRequest,
                 proto::QueryMeetingsRequest, proto::AddUserRequest, proto::ModifyUserRequest,
                 proto::DeleteUserRequest, proto::AddDepartRequest, proto::ModifyDepartRequest,
                 proto::DeleteDepartRequest, proto::AddMeetingRequest,
                 proto::ModifyMeetingRequest, proto::DeleteMeetingRequest,
                 proto::AddMeetingUserRequest, proto::QueryMeetingUsersRequest,
                 proto::ClearMeetingUsersRequest>;
// Sends a request; the console does not look at the result.
using AdminSender = std::function<void(const AdminRequest&)>;
// The sender over the service's link.
AdminSender AdminSenderThrough(DirService& service);

class AdminModel : public DirConsoleIntake {
public:
    explicit AdminModel(AdminSender sender);
    ~AdminModel();
    AdminModel(const AdminModel&) = delete;
    AdminModel& operator=(const AdminModel&) = delete;

    // The login's user id, company id and department id (before the console is shown).
    void SetLoginInfo(uint32_t user_id, uint32_t company_id, uint32_t depart_id);
    uint32_t FAdminUserId() const { return admin_user_id_.load(); }
    uint32_t FCompanyId() const { return company_id_.load(); }
    uint32_t FLoginDepartId() const { return login_depart_id_.load(); }

    // The three queries sent when the console is shown.
    void SendInitialQueries();
    void Send(const AdminRequest& request) const {
        if (sender_) sender_(request);
    }

    // ---- The stores (take the kind's lock for every call) ----
    AdminStore<DepartRecord>& FDepartList() { return departs_; }
    AdminStore<UserRecord>& FUserList() { return users_; }
    AdminStore<MeetingRecord>& FMeetingList() { return meetings_; }

    // ---- Lookups (each takes its kind's lock; the pointers stay valid on the user-interface
    // thread until the record is taken out there or retired by a fresh list) ----
    DepartRecord* FindDepart(uint32_t id);
    uint32_t FindDepartByName(std::string_view name);
    UserRecord* FindUser(uint32_t id);
    UserRecord* FindUserByName(std::string_view name);
    uint32_t FindUserIdByName(std::string_view name);
    UserRecord* FindAdministrator();
    MeetingRecord* FindMeeting(uint32_t id);
    MeetingRecord* FindMeetingByName(std::string_view name);
    uint32_t FindMeetingIdByName(std::string_view name);

    // ---- The editors' state (user-interface thread) ----
    uint32_t FEditDepartId = 0;
    uint32_t FEditUserId = 0;
    uint32_t FEditMeetingId = 0;
    bool FDepartAddMode = false;
    bool FUserAddMode = false;
    bool FMeetingAddMode = false;
    bool FPasswordChanged = false;
    UserRecord* FLoadedUser = nullptr;
    MeetingRecord* FLoadedMeeting = nullptr;

    // ---- The reply intake (link thread) ----
    void OnConsoleReply(uint16_t type, const uint8_t* body, uint32_t length) override;
    // Called on the link's thread when the notice queue stops being empty; must only post.
    std::function<void()> on_notice;
    // The queued notices in posting order (user-interface thread).
    std::deque<AdminNotice> TakeNotices() { return notices_.TakeAll(); }
    size_t PendingNotices() const { return notices_.size(); }

    // Frees records a fresh list retired, after the owner has let go of their nodes; a loaded
    // editor record among them is forgotten (user-interface thread).
    void FreeRetired(AdminRetired& retired);
    // Emptying a tree: every record of the kind forgets its node in that tree.
    void ForgetDepartNodes(bool second_tree);
    void ForgetUserNodes();
    void ForgetMeetingNodes();

private:
    void Post(AdminNotice notice);
    void PostCode(uint32_t message, uint32_t code, int64_t lparam);
    void ShortReply(uint16_t type, std::span<const uint8_t> body);
    void UserRecordIntake(std::span<const uint8_t> body);
    void DepartRecordIntake(std::span<const uint8_t> body);
    void MeetingRecordIntake(std::span<const uint8_t> body);
    std::string FromWire(std::string_view wire, size_t field_width) const;

    AdminSender sender_;
    // Set before the console is published to the link's thread, read there afterwards.
    std::atomic<uint32_t> admin_user_id_{0};
    std::atomic<uint32_t> company_id_{0};
    std::atomic<uint32_t> login_depart_id_{0};

    AdminStore<DepartRecord> departs_{50};
    AdminStore<UserRecord> users_{100};
    AdminStore<MeetingRecord> meetings_{50};
    AdminNoticeQueue notices_;
};

}  // namespace dirclient
