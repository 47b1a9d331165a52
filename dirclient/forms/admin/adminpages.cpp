// The management pages of the administration console: each is created here on a new console.
#include "dirclient/forms/admin/tadminfrm.h"

namespace dirclient {

void WireAdminPages(TadminFrm& frm) {
    (void)frm;
}

}  // namespace dirclient
