/*
 * Checks that a kernel release string is reduced to three clamped numbers, and that the default
 * host source reports the same numbers for the running machine as parsing the uname output
 * directly.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "common/kvfile.h"
#include "relay/hostinfo.h"

// Missing parts read as 0, parts past the third are ignored, and oversized ones saturate: 70000
// becomes 65535 and 4294967296 becomes 4294967295.
TEST(HostInfo, KernelReleaseGivesTheVersionFields) {
    struct Row {
        const char* release;
        uint16_t major, minor;
        uint32_t build;
    } rows[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.15.153.1-microsoft-standard-WSL2", 5, 15, 153},
        {"6.8", 6, 8, 0},
        {"4", 4, 0, 0},
        {"", 0, 0, 0},
        {"abc", 0, 0, 0},
        {"70000.99999.4294967296", 65535, 65535, 4294967295u},
    };
    for (const Row& r : rows) {
        HostInfo h;
        ParseKernelRelease(r.release, h);
        EXPECT_EQ(h.os_major, r.major) << r.release;
        EXPECT_EQ(h.os_minor, r.minor) << r.release;
        EXPECT_EQ(h.os_build, r.build) << r.release;
    }
}

TEST(HostInfo, DefaultSourceDescribesThisMachine) {
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    HostInfo want;
    ParseKernelRelease(u.release, want);
    for (const char* settings : {"", "accept_virtual_interface 1"}) {
        KeyValueFile file(8);
        file.LoadText(settings);
        HostInfo h = DefaultHostInfoSource(file)();
        EXPECT_EQ(h.os_major, want.os_major);
        EXPECT_EQ(h.os_minor, want.os_minor);
        EXPECT_EQ(h.os_platform, 2u);
        EXPECT_EQ(h.os_service_pack.rfind(u.sysname, 0), 0u);
        // Without a private address, the gateway must be 0 and the dial-up flag false.
        if (h.private_address == 0) {
            EXPECT_EQ(h.gateway, 0u);
            EXPECT_FALSE(h.dialup);
        }
    }
}
