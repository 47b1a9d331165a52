// The local link's messages as types: every number of each direction bound once, and a typed
// message decodes and encodes as its record.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "proto/codec.h"
#include "proto/linkmessages.h"
#include "tests/support/bytebuilder.h"

namespace {

using namespace proto;
using testsupport::B;
using testsupport::Bytes;

// Expands to the numbers of the listed types, sorted so that the listing order does not matter.
// Repeats are kept, so two types bound to one number make the list differ from the expected one.
template <class... M>
std::vector<uint16_t> Types() {
    std::vector<uint16_t> t = {M::kType...};
    std::sort(t.begin(), t.end());
    return t;
}

// Copies the array into a sorted vector, the form in which it can be compared with Types.
template <size_t N>
std::vector<uint16_t> Sorted(const std::array<uint16_t, N>& a) {
    std::vector<uint16_t> t(a.begin(), a.end());
    std::sort(t.begin(), t.end());
    return t;
}

TEST(LinkMessages, EveryLocalNumberHasOneType) {
    using namespace to_relay;
    auto in = Sorted(local_in::kAll);
    // The number has to be in the list, because erasing at end() is undefined.
    in.erase(std::find(in.begin(), in.end(), local_in::kAddPeerRequest));  // any body
    EXPECT_EQ((Types<to_relay::LoginRequest, ChatSend, WhiteboardSend, LogoutRequest,
                     to_relay::VideoFrame, to_relay::VideoStreamInfo, to_relay::MicOpenRequest,
                     MicCloseRequest, to_relay::DocViewSync, to_relay::DocShareStart,
                     to_relay::DocShareStop, to_relay::SpeakerVolume, to_relay::HandRaise,
                     to_relay::ViewControl, to_relay::WatchVideoRequest, to_relay::SpeakControl,
                     to_relay::DismissMember, to_relay::MuteAll, to_relay::RemovePeerRequest,
                     RemoveFirstPeerRequest>()),
              in);
    using namespace to_client;
    // Both using directives are in force by now, so a name found in more than one of the
    // namespaces needs its prefix.
    EXPECT_EQ(
        (Types<UserEnter, UserPresent, to_client::UserLeave, ServerLinkLost, to_client::RelayNotice,
               to_client::VideoFrame, to_client::VideoStreamInfo, to_client::DocViewSync,
               to_client::DocShareStart, to_client::DocShareStop, to_client::HandRaise,
               to_client::ViewControl, to_client::SpeakingState, to_client::WatcherState,
               to_client::RightsChange, to_client::MuteAll, to_client::RoomInfo,
               to_client::LoginResult, ChatReceive, WhiteboardReceive, to_client::LogoutResult,
               Dismissed, to_client::AddPeerResult, to_client::PeerAdded, FirstPeerRemoved>()),
        Sorted(local_out::kAll));
}

TEST(LinkMessages, TypedMessagesUseTheirRecordsCodec) {
    to_client::UserLeave leave;
    // The third word gets no check of its own; the comparison of the encoded bytes with the body
    // covers it.
    Bytes body = B().u32(7).u32(kRightTeacher).u32(1);
    ASSERT_TRUE(Decode(body, leave));
    EXPECT_EQ(leave.user_id, 7u);
    EXPECT_EQ(leave.rights, kRightTeacher);
    EXPECT_EQ(ToBytes(leave), body);
    // The relay's empty DocShareStart is not a path.
    to_client::DocShareStart ready;
    EXPECT_FALSE(Decode(Bytes{}, ready));
    to_client::ServerLinkLost lost;
    // This message has no body, so zero bytes are a complete one. ToBytes also returns nothing
    // when an encoder refuses, so an empty result has to be read together with the record's type.
    EXPECT_TRUE(Decode(Bytes{}, lost));
    EXPECT_TRUE(ToBytes(lost).empty());
}

}  // namespace
