// Sets the process's wire code page for one test and puts the one before back at its end.
#pragma once

#include "common/codepage.h"

class ScopedWireCodePage {
public:
    explicit ScopedWireCodePage(int code_page) : before_(WireCodePage()) {
        SetWireCodePage(code_page);
    }
    ~ScopedWireCodePage() { SetWireCodePage(before_); }
    ScopedWireCodePage(const ScopedWireCodePage&) = delete;
    ScopedWireCodePage& operator=(const ScopedWireCodePage&) = delete;

private:
    int before_;
};
