/*
 * Keeps one pool-allocated entry per member and reaches it three ways: by key through the hash
 * table, in arrival order through the member list, and through the watcher list while its flag bit
 * is set. Adding links an entry under the list and key locks; removing takes the watcher lock as
 * well, so holding any one of the three keeps a linked entry alive. Lookups and record edits go
 * through Find under the key lock, and the small single-member setters are lambdas handed to
 * update_user.
 */
#include "relay/usertable.h"

#include <new>

#include "relay/settings.h"

UserTable::UserTable(const KeyValueFile& settings) {
    Init(ReadUserHashSize(settings));
}

UserTable::UserTable(int32_t expected_count) {
    Init(expected_count);
}

// A count of 0 or less becomes kDefaultUserHashSize, and 100000 is cut to 65536, so the casts
// below never see a negative number. The same figure sizes both the pool and the key table.
void UserTable::Init(int32_t expected_count) {
    if (expected_count <= 0) expected_count = kDefaultUserHashSize;
    if (expected_count > kMaxUserHashSize) expected_count = kMaxUserHashSize;
    pool_.Fill(sizeof(Entry), static_cast<size_t>(expected_count),
               ItemPool::kGrow | ItemPool::kZero);
    keys_ = hash_init(static_cast<uint32_t>(expected_count));
}

UserTable::~UserTable() {
    // Must run while keys_ is still valid, because each entry's key is taken out of the table as
    // the entry is destroyed. pool_ is a member, so its memory outlasts this body.
    remove_all_users();
    hash_destroy(keys_, 0, nullptr, nullptr);
}

// The lists are circular with the head as sentinel: head.prev is the last item, or the head itself
// when the list is empty, so no empty case is needed. head.prev is overwritten last because the
// step before still reaches the old tail through it.
void UserTable::LinkTail(Link& head, Link& item) {
    item.prev = head.prev;
    item.next = &head;
    head.prev->next = &item;
    head.prev = &item;
}

void UserTable::Unlink(Link& item) {
    item.prev->next = item.next;
    item.next->prev = item.prev;
    item.next = item.prev = nullptr;
}

// The returned pointer is good only until the caller drops key_lock_, since removal needs that
// lock.
UserTable::Entry* UserTable::Find(const MemberKey& key) const {
    if (!keys_) return nullptr;
    auto* e = static_cast<Entry*>(hash_get(keys_, &key, sizeof key));
    // The key table tells keys apart by their hashes only; make sure it is this member.
    return (e && e->key == key) ? e : nullptr;
}

// Does nothing for an entry that is not on the list, so callers need not test the flag. Link, flag
// and count have to change together; self_check compares them.
void UserTable::UnwatchLocked(Entry* e) {
    if (!(e->list_flags & kOnWatchList)) return;
    Unlink(e->watch);
    e->list_flags &= ~kOnWatchList;
    --watcher_count_;
}

// The entry must leave both lists before it is destroyed and put back, because its neighbours
// point into its memory.
void UserTable::ReleaseLocked(Entry* e) {
    UnwatchLocked(e);
    Unlink(e->member);
    --member_count_;
    e->~Entry();
    pool_.Put(e);
}

bool UserTable::find_user(const MemberKey& key, MemberRecord* out) const {
    std::lock_guard<std::mutex> keys(key_lock_);
    const Entry* e = Find(key);
    if (e && out) *out = e->record;
    return e != nullptr;
}

bool UserTable::with_user(const MemberKey& key, RecordReader fn) const {
    std::lock_guard<std::mutex> keys(key_lock_);
    const Entry* e = Find(key);
    if (!e) return false;
    fn(e->record);
    return true;
}

bool UserTable::update_user(const MemberKey& key, RecordWriter fn) {
    std::lock_guard<std::mutex> keys(key_lock_);
    Entry* e = Find(key);
    if (!e) return false;
    fn(e->record);
    // The ids name the entry; a callback must not turn it into another member.
    e->record.user_id = e->key.user_id;
    e->record.room_id = e->key.room_id;
    return true;
}

bool UserTable::add_user(const MemberRecord& record) {
    // The entry is filled in before any lock is taken; no other thread can see it until it is in
    // the key table.
    void* memory = pool_.Get();
    if (!memory) return false;
    Entry* e = new (memory) Entry{};
    e->key = record.key();
    e->record = record;
    e->list_flags = 0;
    // Both locks at once: a member that can be found is always on the member list, so a
    // concurrent removal never unlinks an entry that was not linked yet.
    std::lock_guard<std::mutex> list(list_lock_);
    std::lock_guard<std::mutex> keys(key_lock_);
    // The table is given the address of the key inside the entry, so e->key must be set by now. On
    // refusal the entry is in neither list, so it is given back directly: ReleaseLocked would
    // unlink it and lower the count.
    if (!keys_ || hash_add(keys_, &e->key, sizeof e->key, e) != 0) {
        e->~Entry();
        pool_.Put(e);
        return false;
    }
    // The watch link gets its owner now, although the entry joins that list only in add_watcher.
    e->member.owner = e;
    e->watch.owner = e;
    LinkTail(members_, e->member);
    ++member_count_;
    return true;
}

// Leaves *rights untouched when the member is absent.
bool UserTable::remove_user(const MemberKey& key, uint32_t* rights) {
    MemberRecord removed;
    if (!remove_user(key, removed)) return false;
    if (rights) *rights = removed.rights;
    return true;
}

bool UserTable::remove_user(const MemberKey& key, MemberRecord& removed) {
    std::lock_guard<std::mutex> list(list_lock_);
    std::lock_guard<std::mutex> keys(key_lock_);
    Entry* e = Find(key);
    if (!e) return false;
    // The key goes out first, because it lies in the entry that ReleaseLocked gives back; the
    // record is copied out beforehand for the same reason.
    hash_remove(keys_, &e->key, sizeof e->key);
    removed = e->record;
    // The watcher bit is read under the watcher lock, where every writer of it runs.
    std::lock_guard<std::mutex> watch(watch_lock_);
    ReleaseLocked(e);
    return true;
}

void UserTable::remove_all_users() {
    std::lock_guard<std::mutex> list(list_lock_);
    std::lock_guard<std::mutex> keys(key_lock_);
    std::lock_guard<std::mutex> watch(watch_lock_);
    // ReleaseLocked unlinks the front entry, so each pass sees a new front until the head points
    // at itself.
    while (members_.next != &members_) {
        Entry* e = members_.next->owner;
        if (keys_) hash_remove(keys_, &e->key, sizeof e->key);
        ReleaseLocked(e);
    }
}

bool UserTable::first_user(MemberKey& out) const {
    std::lock_guard<std::mutex> list(list_lock_);
    // LinkTail appends, so the item after the head is the oldest. The list lock is enough here,
    // because removal needs it too.
    if (members_.next == &members_) return false;
    out = members_.next->owner->key;  // fixed while the entry is listed
    return true;
}

size_t UserTable::member_count() const {
    std::lock_guard<std::mutex> list(list_lock_);
    return member_count_;
}

bool UserTable::add_watcher(const MemberKey& key, bool* first_watcher) {
    if (first_watcher) *first_watcher = false;
    std::lock_guard<std::mutex> keys(key_lock_);
    Entry* e = Find(key);
    if (!e) return false;
    std::lock_guard<std::mutex> watch(watch_lock_);
    if (!(e->list_flags & kOnWatchList)) {
        // Tested before the increment; for a member already watching, the flag stays false.
        if (first_watcher) *first_watcher = (watcher_count_ == 0);
        LinkTail(watchers_, e->watch);
        e->list_flags |= kOnWatchList;
        ++watcher_count_;
    }
    return true;
}

bool UserTable::remove_watcher(const MemberKey& key, bool* now_empty) {
    if (now_empty) *now_empty = false;
    std::lock_guard<std::mutex> keys(key_lock_);
    Entry* e = Find(key);
    if (!e) return false;
    std::lock_guard<std::mutex> watch(watch_lock_);
    if (e->list_flags & kOnWatchList) {
        UnwatchLocked(e);
        // Read after UnwatchLocked has lowered the count, so taking off the only watcher gives
        // true.
        if (now_empty) *now_empty = (watcher_count_ == 0);
    }
    return true;
}

void UserTable::clear_watchers() {
    // The key lock is not needed: only links, flags and the count change, and no entry can be
    // released without the watcher lock.
    std::lock_guard<std::mutex> watch(watch_lock_);
    while (watchers_.next != &watchers_) UnwatchLocked(watchers_.next->owner);
}

bool UserTable::drop_watcher(const MemberKey& key) {
    std::lock_guard<std::mutex> keys(key_lock_);
    Entry* e = Find(key);
    if (!e) return false;
    std::lock_guard<std::mutex> watch(watch_lock_);
    // Saved first, because UnwatchLocked clears the bit.
    bool was_on = (e->list_flags & kOnWatchList) != 0;
    UnwatchLocked(e);
    return was_on;
}

bool UserTable::is_watcher(const MemberKey& key) const {
    std::lock_guard<std::mutex> keys(key_lock_);
    const Entry* e = Find(key);
    if (!e) return false;
    std::lock_guard<std::mutex> watch(watch_lock_);
    return (e->list_flags & kOnWatchList) != 0;
}

size_t UserTable::watcher_count() const {
    std::lock_guard<std::mutex> watch(watch_lock_);
    return watcher_count_;
}

void UserTable::for_each_watcher(RecordReader fn) const {
    std::lock_guard<std::mutex> keys(key_lock_);
    std::lock_guard<std::mutex> watch(watch_lock_);
    for (const Link* l = watchers_.next; l != &watchers_; l = l->next) fn(l->owner->record);
}

std::vector<MemberRecord> UserTable::copy_watchers() const {
    std::vector<MemberRecord> out;
    std::lock_guard<std::mutex> keys(key_lock_);
    std::lock_guard<std::mutex> watch(watch_lock_);
    // The count cannot change under the watcher lock, so the loop never has to reallocate.
    out.reserve(watcher_count_);
    for (const Link* l = watchers_.next; l != &watchers_; l = l->next)
        out.push_back(l->owner->record);
    return out;
}

void UserTable::for_each_user(RecordReader fn) const {
    // The list lock holds the chain still, and the key lock guards the records fn reads.
    std::lock_guard<std::mutex> list(list_lock_);
    std::lock_guard<std::mutex> keys(key_lock_);
    for (const Link* l = members_.next; l != &members_; l = l->next) fn(l->owner->record);
}

void UserTable::clear_right_all(uint32_t mask) {
    std::lock_guard<std::mutex> list(list_lock_);
    std::lock_guard<std::mutex> keys(key_lock_);
    for (Link* l = members_.next; l != &members_; l = l->next) {
        MemberRecord& r = l->owner->record;
        if (!(r.rights & proto::kRightTeacher)) r.rights &= ~mask;
    }
}

// With rights 6 and mask 3, granting gives 7 and withdrawing gives 4. True means the member was
// found, even if no bit changed.
bool UserTable::change_rights(const MemberKey& key, uint32_t mask, bool grant) {
    return update_user(key, [&](MemberRecord& r) {
        if (grant)
            r.rights |= mask;
        else
            r.rights &= ~mask;
    });
}

bool UserTable::set_public_address(const MemberKey& key, uint32_t address, uint16_t port,
                                   MemberRecord* after) {
    return update_user(key, [&](MemberRecord& r) {
        r.public_address = address;
        r.public_port = port;
        // Copied after both fields are set and still under the lock, so *after holds the matching
        // pair.
        if (after) *after = r;
    });
}

// True says only that the member is present, not that the port was kept.
bool UserTable::note_public_port(const MemberKey& key, uint32_t source_address, uint16_t port) {
    return update_user(key, [&](MemberRecord& r) {
        if (source_address == r.public_address && port != r.public_port) r.alt_public_port = port;
    });
}

bool UserTable::learn_peer_source(const MemberKey& key, uint32_t own_public_address,
                                  uint32_t source_address, uint16_t source_port) {
    return update_user(key, [&](MemberRecord& r) {
        // A source that does not fit leaves the record alone, yet the call still returns true for
        // a member that is present.
        if (!PeerSourceFits(r, own_public_address, source_address)) return;
        LearnPeerSource(r, own_public_address, source_address, source_port);
        r.local_flags |= kMemberAnswered;
    });
}

bool UserTable::send_address(const MemberKey& key, uint32_t own_public_address,
                             MemberAddress& out) const {
    // For an absent member the lambda does not run and out keeps its old value.
    return with_user(
        key, [&](const MemberRecord& r) { out = MemberSendAddress(r, own_public_address); });
}

bool UserTable::self_check() const {
    std::lock_guard<std::mutex> list(list_lock_);
    std::lock_guard<std::mutex> keys(key_lock_);
    std::lock_guard<std::mutex> watch(watch_lock_);
    size_t members = 0, flagged = 0;
    for (const Link* l = members_.next; l != &members_; l = l->next) {
        const Entry* e = l->owner;
        if (!e || l->next->prev != l || e->record.key() != e->key) return false;
        if (Find(e->key) != e) return false;
        if (e->list_flags & kOnWatchList) ++flagged;
        ++members;
    }
    size_t watchers = 0;
    for (const Link* l = watchers_.next; l != &watchers_; l = l->next) {
        const Entry* e = l->owner;
        if (!e || l->next->prev != l || !(e->list_flags & kOnWatchList)) return false;
        if (Find(e->key) != e) return false;
        ++watchers;
    }
    // Each listed watcher was seen to carry the flag, so flagged == watchers also rules out a
    // flagged entry missing from the watcher list.
    return members == member_count_ && watchers == watcher_count_ && flagged == watchers &&
           (!keys_ || hash_count(keys_) == members);
}
