/*
 * Runs a table of cases through two steps: a datagram's source is first offered to
 * LearnPeerSource, which may store it in the member's record, and MemberSendAddress then picks the
 * target from that record. Comparing the member's public address with our own decides whether the
 * public or the private pair applies.
 */
#include "relay/memberaddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <vector>

namespace {

// Addresses of the cases below: own public 1.1.1.1; member public 2.2.2.2 (another NAT) or
// 1.1.1.1 (same NAT); private 10.0.0.5:5288.
struct AddressCase {
    // Shown through SCOPED_TRACE, so a failure names its case.
    const char* name;
    const char* member_public;
    uint16_t alt_public_port;
    const char* alt_private;  // "" = none
    uint16_t alt_private_port;
    const char* source;  // the datagram's source, then what is learned
    uint16_t source_port;
    // Expected result of LearnPeerSource: false when the source is already in the record, as
    // reported or as an alternative.
    bool learned;
    const char* send_to;
    uint16_t send_port;
};

const AddressCase kAddressCases[] = {
    {"other NAT, reported port", "2.2.2.2", 0, "", 0, "2.2.2.2", 5288, false, "2.2.2.2", 5288},
    {"other NAT, mapped port", "2.2.2.2", 0, "", 0, "2.2.2.2", 40001, true, "2.2.2.2", 40001},
    {"other NAT, known mapping", "2.2.2.2", 40001, "", 0, "2.2.2.2", 40001, false, "2.2.2.2",
     40001},
    {"other NAT, new mapping", "2.2.2.2", 40001, "", 0, "2.2.2.2", 40002, true, "2.2.2.2", 40002},
    {"same NAT, private source", "1.1.1.1", 0, "", 0, "10.0.0.5", 5288, false, "10.0.0.5", 5288},
    {"same NAT, other address", "1.1.1.1", 0, "", 0, "10.0.1.9", 5288, true, "10.0.1.9", 5288},
    {"same NAT, other port", "1.1.1.1", 0, "", 0, "10.0.0.5", 6000, true, "10.0.0.5", 6000},
    {"same NAT, known pair", "1.1.1.1", 0, "10.0.1.9", 7000, "10.0.1.9", 7000, false, "10.0.1.9",
     7000},
};

TEST(MemberAddress, LearnsFromTheSourceAndSendsToTheLearnedPair) {
    for (const AddressCase& c : kAddressCases) {
        SCOPED_TRACE(c.name);
        MemberRecord r{};
        r.public_address = inet_addr(c.member_public);
        r.public_port = 5288;
        r.alt_public_port = c.alt_public_port;
        r.private_address = inet_addr("10.0.0.5");
        r.private_port = 5288;
        r.alt_private_address = *c.alt_private ? inet_addr(c.alt_private) : 0;
        r.alt_private_port = c.alt_private_port;
        uint32_t own = inet_addr("1.1.1.1");
        // Has to run first, because it updates the record read by the next line.
        EXPECT_EQ(LearnPeerSource(r, own, inet_addr(c.source), c.source_port), c.learned);
        EXPECT_EQ(MemberSendAddress(r, own), (MemberAddress{inet_addr(c.send_to), c.send_port}));
    }
}

}  // namespace
