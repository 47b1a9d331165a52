// The management's view of a console store: any store with the console's shape (Lock, records,
// Find, Enter, Append of an owned record, Take) serves as a ManageStore.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "dirclient/forms/admin/managemodel.h"

namespace dirclient {

template <class R, class Store>
class StoreAdapter final : public ManageStore<R> {
public:
    explicit StoreAdapter(Store& store) : store_(store) {}

    std::unique_lock<std::recursive_mutex> Lock() override { return store_.Lock(); }
    std::vector<R*> Records() override {
        std::vector<R*> out;
        out.reserve(store_.records().size());
        for (const auto& r : store_.records()) out.push_back(r.get());
        return out;
    }
    R* Find(uint32_t id, uint32_t company_id) override { return store_.Find(id, company_id); }
    bool Enter(R* record) override { return store_.Enter(record); }
    R* Append() override { return store_.Append(std::make_unique<R>()); }
    void Remove(R* record) override { store_.Take(record); }

private:
    Store& store_;
};

}  // namespace dirclient
