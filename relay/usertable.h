// The other members of the room, keyed by {user id, room id}, with the list of members that
// watch this member's video. Used from the local dispatch, framelink and UDP dispatch threads.
//
// No entry ever leaves the table's locks: callers get copies of records, or run a callback
// while the table holds its locks. The callback must be short and must not call back into the
// table (the locks are not recursive). Records, including each (address, port) pair, are
// written and read only under the key table's lock, so a reader never sees half an update.
//
// Lock order: member list, then key table, then watcher list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "common/hashtable.h"
#include "common/itempool.h"
#include "relay/memberaddress.h"

class KeyValueFile;

inline constexpr int32_t kDefaultUserHashSize = 50;
// Far above any room; keeps a wild setting from reserving gigabytes up front.
inline constexpr int32_t kMaxUserHashSize = 65536;

class UserTable {
public:
    // A non-owning reference to a callable, so that calls under the locks never allocate.
    template <typename Sig>
    class FnRef;
    template <typename R, typename... A>
    class FnRef<R(A...)> {
    public:
        template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FnRef>>>
        FnRef(F&& f)  // NOLINT: implicit by design
            : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
              call_([](void* o, A... a) -> R {
                  return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
              }) {}
        R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

    private:
        void* obj_;
        R (*call_)(void*, A...);
    };
    using RecordReader = FnRef<void(const MemberRecord&)>;
    using RecordWriter = FnRef<void(MemberRecord&)>;

    // Reads user_hash_size (0 or less gives 50).
    explicit UserTable(const KeyValueFile& settings);
    explicit UserTable(int32_t expected_count = kDefaultUserHashSize);
    ~UserTable();
    UserTable(const UserTable&) = delete;
    UserTable& operator=(const UserTable&) = delete;

    // True when the member is present; its record copied to *out when out is given.
    bool find_user(const MemberKey& key, MemberRecord* out = nullptr) const;
    // Runs fn on the member's record under the lock; false (fn not run) when absent.
    bool with_user(const MemberKey& key, RecordReader fn) const;
    // Lets fn change the member's record under the lock; the user and room ids are kept.
    bool update_user(const MemberKey& key, RecordWriter fn);

    // Stores the record as given. False when the member is present already (the table is
    // unchanged) or when no memory is left.
    bool add_user(const MemberRecord& record);
    // Removes the member (off the watcher list too); false when absent.
    bool remove_user(const MemberKey& key, uint32_t* rights = nullptr);
    // As above, with the whole removed record, for closing its connections afterwards.
    bool remove_user(const MemberKey& key, MemberRecord& removed);
    void remove_all_users();
    // The oldest member still present; false when the table is empty.
    bool first_user(MemberKey& out) const;
    size_t member_count() const;

    // first_watcher: true only when the member was put on the list and the list was empty.
    // False when the member is absent.
    bool add_watcher(const MemberKey& key, bool* first_watcher = nullptr);
    // now_empty: true only when the member was taken off and the list is now empty.
    // False when the member is absent.
    bool remove_watcher(const MemberKey& key, bool* now_empty = nullptr);
    void clear_watchers();
    // Takes the member off the watcher list; true when it was on it.
    bool drop_watcher(const MemberKey& key);
    bool is_watcher(const MemberKey& key) const;
    size_t watcher_count() const;
    // Video fan-out: fn for each watcher in the order they started watching, under the locks.
    void for_each_watcher(RecordReader fn) const;
    // The watchers' records, for work that should not run under the locks.
    std::vector<MemberRecord> copy_watchers() const;
    // Every member in the order they were added, under the locks.
    void for_each_user(RecordReader fn) const;

    // Clears the mask's bits in the rights of every member that is not a teacher.
    void clear_right_all(uint32_t mask);
    // Grants (sets) or withdraws (clears) the mask's bits; false when absent.
    bool change_rights(const MemberKey& key, uint32_t mask, bool grant);
    // The public address and port the room server confirmed; *after gets the updated record.
    bool set_public_address(const MemberKey& key, uint32_t address, uint16_t port,
                            MemberRecord* after = nullptr);
    // A datagram of the member came from (address, port): a port of its public address other
    // than the public port is kept as the alternate public port; other addresses teach nothing.
    bool note_public_port(const MemberKey& key, uint32_t source_address, uint16_t port);
    // The member answered over UDP from (address, port): when the source fits the member
    // (PeerSourceFits), learns it (LearnPeerSource) and marks it answered (kMemberAnswered).
    bool learn_peer_source(const MemberKey& key, uint32_t own_public_address,
                           uint32_t source_address, uint16_t source_port);
    // Where to send to the member (MemberSendAddress), read as one consistent pair.
    bool send_address(const MemberKey& key, uint32_t own_public_address, MemberAddress& out) const;

    // Diagnostics for tests: lists, counts, flags and key table agree.
    bool self_check() const;

private:
    struct Entry;
    struct Link {
        Link* next;
        Link* prev;
        Entry* owner;  // null in a list head
    };
    struct Entry {
        Link member;
        Link watch;
        MemberKey key;  // the key table points at these bytes; fixed while the entry is in it
        MemberRecord record;
        uint32_t list_flags;  // kOnWatchList, guarded by the watcher list's lock
    };
    static constexpr uint32_t kOnWatchList = 1;

    void Init(int32_t expected_count);
    Entry* Find(const MemberKey& key) const;  // key lock held
    static void LinkTail(Link& head, Link& item);
    static void Unlink(Link& item);
    void UnwatchLocked(Entry* e);  // watcher lock held
    void ReleaseLocked(Entry* e);  // all three locks held, key already out of the key table

    mutable std::mutex list_lock_;
    mutable std::mutex key_lock_;
    mutable std::mutex watch_lock_;
    HashTable* keys_ = nullptr;
    ItemPool pool_;
    Link members_{&members_, &members_, nullptr};
    Link watchers_{&watchers_, &watchers_, nullptr};
    size_t member_count_ = 0;   // list lock
    size_t watcher_count_ = 0;  // watcher lock
};
