#include <gtest/gtest.h>

#include "support/fakes.h"

TEST(RelayService, LostServerLinkIsReportedOnce) {
    RelayFixture f;
    f.voice.sink = &f.service;
    f.service.OnServerClosed();
    auto sent = f.local.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, local_out::kServerLinkLost);
    EXPECT_TRUE(sent[0].body.empty());
}
