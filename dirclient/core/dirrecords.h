// The records of the directory lists that the reply handlers keep for the main window, and the
// lists themselves: each kind's list and its table under one lock.
//
// A record enters its list when it arrives and its table only when the view places it (gives it
// a node); so a record that arrived twice in one list before being placed is kept twice, as the
// table finds only placed records. Texts are UTF-8, cut to their wire field's width first.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "proto/directory.h"

namespace dirclient {

// What the view hangs a record on (a tree item); 0 for none. The core never interprets it.
using NodeId = uint64_t;

struct DepartRecord {
    uint32_t id = 0;
    uint32_t company_id = 0;
    uint32_t creator_id = 0;
    uint32_t parent_id = 0;
    NodeId node = 0;
    NodeId node2 = 0;  // the console's second tree
    std::string name;
    std::string description;
};

struct UserRecord {
    uint32_t id = 0;
    uint32_t company_id = 0;
    uint32_t depart_id = 0;
    NodeId node = 0;
    uint8_t sex = 0;
    uint8_t state = 0;
    uint8_t role = 0;
    uint8_t level = 0;
    uint32_t password_length = 0;
    std::string user_name;
    std::string display_name;
    std::string phone;
    std::string email;
    std::string description;
};

struct MeetingRecord {
    uint32_t id = 0;
    uint32_t company_id = 0;
    uint32_t creator_id = 0;
    uint32_t host_id = 0;
    uint32_t max_persons = 0;
    NodeId node = 0;
    uint8_t state = 0;
    uint8_t second = 0;
    uint32_t flags = 0;  // MeetingFlags, with kMeetingHasPassword set here
    uint32_t password_length = 0;
    std::string name;
    proto::DirDigest digest{};  // MD5 of the password text, kept while there is one
    std::string start;
    std::string end;
    std::string description;
};

// The table key of a record: {id, company id}.
inline uint64_t RecordKey(uint32_t id, uint32_t company_id) {
    return (uint64_t(company_id) << 32) | id;
}

// One kind's list and table. Every access holds the lock: take it with Lock() and call the
// other members while holding it (on either thread).
template <class R>
class RecordList {
public:
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(lock_); }

    // In list order.
    const std::vector<std::unique_ptr<R>>& records() const { return list_; }
    // The placed record under the key, or null.
    R* Find(uint32_t id, uint32_t company_id) const {
        auto it = table_.find(RecordKey(id, company_id));
        return it == table_.end() ? nullptr : it->second;
    }
    // Enters a record of this list in the table under its own key; an entry already there
    // stays. False when the record is not in the list.
    bool Enter(R* record) {
        if (!Holds(record)) return false;
        table_.emplace(RecordKey(record->id, record->company_id), record);
        return true;
    }
    // Takes the placed record under the key out of the table and the list and frees it.
    bool Remove(uint32_t id, uint32_t company_id) {
        auto it = table_.find(RecordKey(id, company_id));
        if (it == table_.end()) return false;
        R* record = it->second;
        table_.erase(it);
        for (auto r = list_.begin(); r != list_.end(); ++r) {
            if (r->get() == record) {
                list_.erase(r);
                break;
            }
        }
        return true;
    }
    // Appends a new record; null when memory is short (the record is then dropped).
    R* Append() {
        R* record = new (std::nothrow) R();
        if (!record) return nullptr;
        list_.emplace_back(record);
        return record;
    }
    void Clear() {
        table_.clear();
        list_.clear();
    }
    bool Holds(const R* record) const {
        for (const auto& r : list_)
            if (r.get() == record) return true;
        return false;
    }

private:
    std::mutex lock_;
    std::vector<std::unique_ptr<R>> list_;
    std::unordered_map<uint64_t, R*> table_;
};

struct DirLists {
    RecordList<DepartRecord> departs;
    RecordList<UserRecord> users;
    RecordList<MeetingRecord> meetings;
};

}  // namespace dirclient
