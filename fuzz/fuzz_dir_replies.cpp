// The directory client's reply handling behind DispatchReply on arbitrary reply sequences: the
// shortest-body checks, every decoder, list assembly over DirListFlags sequences and the
// notices posted, with a window placing records between replies as the main window does.
// Invariants: nothing crashes, every placed record is in its list, and texts stay bounded.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/codepage.h"
#include "dirclient/core/dirservice.h"
#include "fuzz/support/dirscript.h"
#include "proto/directory.h"

using namespace dirclient;

namespace {

template <class R>
bool Placed(RecordList<R>& list, const R& r) {
    return list.Find(r.id, r.company_id) == &r;
}

template <class R>
void PlaceAndCheck(RecordList<R>& list, uint64_t& next_node, bool place) {
    auto lock = list.Lock();
    for (const auto& r : list.records()) {
        if (place && !r->node) {
            r->node = ++next_node;
            list.Enter(r.get());
        }
        if (Placed(list, *r) && !list.Holds(r.get())) std::abort();
    }
}

struct Console : DirConsoleIntake {
    size_t replies = 0;
    void OnConsoleReply(uint16_t, const uint8_t*, uint32_t) override { ++replies; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t notices = 0;
    DirService service([&notices](const DirNotice&) { ++notices; });
    static const int kCodePages[] = {kCodePageSimplifiedChinese, kCodePageTraditionalChinese,
                                     kCodePageWestern};
    SetWireCodePage(kCodePages[data[0] % 3]);
    service.SetLoginWindowOpen(data[0] & 4);
    service.SetPasswordWindowOpen(data[0] & 8);
    Console console;
    if (data[0] & 16) service.SetConsole(&console);
    data += 1;
    size -= 1;
    uint64_t next_node = 0;
    // The steps of fuzz/support/dirscript.h.
    while (size >= 3) {
        uint8_t selector = data[0];
        uint16_t type = fuzzdir::kTypes[(selector & 0x7F) % fuzzdir::kTypeCount];
        uint8_t flags = data[1];
        size_t length = size_t(data[2]) * 2;
        data += 3;
        size -= 3;
        if (length > size) length = size;
        std::vector<uint8_t> body(data, data + length);
        data += length;
        size -= length;
        if ((selector & 0x80) && body.size() >= 4) {
            body[0] = flags;
            body[1] = body[2] = body[3] = 0;
        }
        service.session().DispatchReply(nullptr, type, body.data(), uint32_t(body.size()));
        bool place = flags & fuzzdir::kPlace;
        PlaceAndCheck(service.lists().departs, next_node, place);
        PlaceAndCheck(service.lists().users, next_node, place);
        PlaceAndCheck(service.lists().meetings, next_node, place);
    }
    {
        auto lock = service.lists().users.Lock();
        for (const auto& u : service.lists().users.records())
            if (u->user_name.size() > 3 * proto::kDirUserNameField) std::abort();
    }
    service.SetConsole(nullptr);
    return 0;
}
