/*
 * Logs a service in with an all-zero login body, drains the local messages, then drops the server
 * link and expects one kServerLinkLost with no body.
 */
#include <gtest/gtest.h>

#include "support/fakes.h"
#include "support/roomprobe.h"

TEST(RelayService, LostServerLinkIsReportedOnce) {
    RelayFixture f;
    f.voice.sink = &f.service;
    RoomLinkProbe::Login(f.service, std::vector<uint8_t>(58));  // the settings' room server
    f.local.Take();
    f.service.OnServerClosed();
    auto sent = f.local.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, proto::local_out::kServerLinkLost);
    EXPECT_TRUE(sent[0].body.empty());
}
