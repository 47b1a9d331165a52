// The management pages of the administration console: each is created here on a new console.
#include "dirclient/forms/admin/tadminfrm.h"

// -- management pages --
#include "dirclient/forms/admin/managepages.h"
// -- end management pages --

namespace dirclient {

void WireAdminPages(TadminFrm& frm) {
    // -- management pages --
    frm.AddPage(std::make_unique<ManagePages>(frm));
    // -- end management pages --
}

}  // namespace dirclient
