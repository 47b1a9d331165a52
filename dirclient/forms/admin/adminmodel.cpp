/*
 * Gives both threads shared access to the console's state: a mutex-guarded notice queue, an
 * adapter that turns a request variant into a typed send, and lookups and node resets over the
 * three record stores. Lookups by id go through a store's key table and miss a record that was
 * appended but not yet entered, while lookups by name or role walk the list in arrival order. The
 * login ids must be set first, because the initial queries and the id lookups read the company id.
 */
#include "dirclient/forms/admin/adminmodel.h"

#include <algorithm>

#include "common/codepage.h"

namespace dirclient {

using namespace proto;

// ---- Notice queue ------------------------------------------------------------------------

bool AdminNoticeQueue::Push(AdminNotice notice) {
    // Emptiness is read under the same lock as the append, so of three pushes between two drains
    // the first returns true and the others false.
    std::lock_guard<std::mutex> lock(lock_);
    const bool was_empty = queue_.empty();
    queue_.push_back(std::move(notice));
    return was_empty;
}

std::deque<AdminNotice> AdminNoticeQueue::TakeAll() {
    std::lock_guard<std::mutex> lock(lock_);
    std::deque<AdminNotice> out;
    // The swap leaves the queue empty, so the next Push reports true again, and the caller handles
    // the notices without holding the lock.
    out.swap(queue_);
    return out;
}

size_t AdminNoticeQueue::size() const {
    std::lock_guard<std::mutex> lock(lock_);
    return queue_.size();
}

AdminSender AdminSenderThrough(DirService& service) {
    // The lambda keeps a bare pointer, so the service has to outlive the sender; visit then picks
    // the Send overload for the request type held.
    DirService* s = &service;
    return [s](const AdminRequest& request) {
        std::visit([s](const auto& r) { s->Send(r); }, request);
    };
}

// ---- The console's state -----------------------------------------------------------------

AdminModel::AdminModel(AdminSender sender) : sender_(std::move(sender)) {}

AdminModel::~AdminModel() {
    // Notices never handled free their records with them; the stores free theirs.
    notices_.TakeAll();
}

void AdminModel::SetLoginInfo(uint32_t user_id, uint32_t company_id, uint32_t depart_id) {
    admin_user_id_.store(user_id);
    company_id_.store(company_id);
    login_depart_id_.store(depart_id);
}

void AdminModel::SendInitialQueries() {
    const uint32_t company = FCompanyId();
    Send(QueryDepartsRequest{company, FLoginDepartId()});
    Send(QueryUsersRequest{0, company, 0});
    Send(QueryMeetingsRequest{0, 0, company});
}

namespace {

// With duplicates the earliest record in the list wins. The lock ends with the return, so the
// threading rule for lookups protects the pointer from then on.
template <class R, class Match>
R* FirstIn(AdminStore<R>& store, Match match) {
    auto lock = store.Lock();
    for (const auto& r : store.records())
        if (match(*r)) return r.get();
    return nullptr;
}

}  // namespace

DepartRecord* AdminModel::FindDepart(uint32_t id) {
    auto lock = departs_.Lock();
    return departs_.Find(id, FCompanyId());
}

uint32_t AdminModel::FindDepartByName(std::string_view name) {
    DepartRecord* r = FirstIn(departs_, [&](const DepartRecord& d) { return d.name == name; });
    return r ? r->id : 0;
}

UserRecord* AdminModel::FindUser(uint32_t id) {
    auto lock = users_.Lock();
    return users_.Find(id, FCompanyId());
}

UserRecord* AdminModel::FindUserByName(std::string_view name) {
    return FirstIn(users_, [&](const UserRecord& u) { return u.user_name == name; });
}

uint32_t AdminModel::FindUserIdByName(std::string_view name) {
    UserRecord* r = FindUserByName(name);
    return r ? r->id : 0;
}

UserRecord* AdminModel::FindAdministrator() {
    return FirstIn(users_, [](const UserRecord& u) { return u.role == kDirRoleAdministrator; });
}

MeetingRecord* AdminModel::FindMeeting(uint32_t id) {
    auto lock = meetings_.Lock();
    return meetings_.Find(id, FCompanyId());
}

MeetingRecord* AdminModel::FindMeetingByName(std::string_view name) {
    return FirstIn(meetings_, [&](const MeetingRecord& m) { return m.name == name; });
}

uint32_t AdminModel::FindMeetingIdByName(std::string_view name) {
    MeetingRecord* r = FindMeetingByName(name);
    return r ? r->id : 0;
}

void AdminModel::FreeRetired(AdminRetired& retired) {
    // The addresses are compared while the records still exist; clearing the vectors first would
    // leave a loaded pointer aimed at freed memory.
    for (const auto& u : retired.users)
        if (u.get() == FLoadedUser) FLoadedUser = nullptr;
    for (const auto& m : retired.meetings)
        if (m.get() == FLoadedMeeting) FLoadedMeeting = nullptr;
    retired.departs.clear();
    retired.users.clear();
    retired.meetings.clear();
}

void AdminModel::ForgetDepartNodes(bool second_tree) {
    auto lock = departs_.Lock();
    for (const auto& d : departs_.records()) (second_tree ? d->node2 : d->node) = 0;
}

void AdminModel::ForgetUserNodes() {
    auto lock = users_.Lock();
    for (const auto& u : users_.records()) u->node = 0;
}

void AdminModel::ForgetMeetingNodes() {
    auto lock = meetings_.Lock();
    for (const auto& m : meetings_.records()) m->node = 0;
}

}  // namespace dirclient
