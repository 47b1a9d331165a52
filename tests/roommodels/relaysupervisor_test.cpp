// Start and recovery of the relay service on a clock of the test's own and with the process
// calls played by the test: when a relay is started, how long a new one may take to listen,
// how a relay that lost the room server is ended (by force only when this window started it),
// when a new one is started, the login again and its repetition, and what the user is told.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "roomclient/room/relaysupervisor.h"

namespace {

using Clock = RelaySupervisor::Clock;
using std::chrono::milliseconds;

// The fakes and the supervisor read this one object, so writing `now` moves time for both at once.
// Nothing here sleeps or reads a real clock.
struct FakeClock {
    Clock::time_point now{};
    void Advance(int ms) { now += milliseconds(ms); }
};

// The processes as the test sets them; every call that changes something is logged.
class FakeProcesses : public RelayProcesses {
public:
    // Keeps a reference, so the clock has to outlive this object; the tests declare it first.
    explicit FakeProcesses(FakeClock& clock) : clock_(clock) {}

    // Starting a relay does not set this or `listener`. A test that wants the new relay to open
    // its port has to say so itself.
    bool listening = false;
    pid_t listener = 0;
    pid_t found_relay = 0;
    bool start_ok = true;
    // When a started relay ends by itself (none: never), and when a relay this window did not
    // start ends.
    std::optional<Clock::time_point> held_ends_at;
    // One moment for whatever pid is asked about; `Ended` does not look at the pid it gets.
    std::optional<Clock::time_point> foreign_ends_at;
    std::vector<std::string> log;

    bool Listening(pid_t* owner) override {
        if (owner) *owner = listener;
        return listening;
    }
    bool FindRelay(pid_t* pid) override {
        if (found_relay && pid) *pid = found_relay;
        return found_relay != 0;
    }
    // The pid is raised before use, so the first relay is 1001 and the next 1002, which the
    // expected logs rely on. A failed start uses up no pid and leaves the held one as it was.
    bool StartRelay() override {
        log.push_back(start_ok ? "start" : "start failed");
        if (!start_ok) return false;
        held_ = ++next_pid_;
        // A new relay must not inherit the end of the one before. For the same reason a test sets
        // `held_ends_at` after the start, not before it.
        held_ends_at.reset();
        return true;
    }
    bool Holds() const override { return held_ != 0; }
    pid_t HeldPid() const override { return held_; }
    bool HeldRunning() override { return held_ && !HeldEnded(); }
    // Looks at the time alone, not at whether a relay is held; `HeldRunning` adds that check.
    bool HeldEnded() override { return held_ends_at && clock_.now >= *held_ends_at; }
    // Only logged: the relay stays held and its end time is unchanged, so the supervisor has to go
    // on after force without seeing the process end.
    void TerminateHeld() override { log.push_back("terminate " + std::to_string(held_)); }
    void ForgetHeld() override { held_ = 0; }
    // Without a held relay nothing is logged, so a call that had nothing to end leaves no trace.
    // With one the entry reads, for example, "end 1001 within 4000".
    void EndHeld(int wait_ms) override {
        if (held_) log.push_back("end " + std::to_string(held_) + " within " +
                                 std::to_string(wait_ms));
        held_ = 0;
    }
    bool Ended(pid_t pid) override { return foreign_ends_at && clock_.now >= *foreign_ends_at; }

private:
    FakeClock& clock_;
    pid_t held_ = 0;
    pid_t next_pid_ = 1000;
};

class FakeHost : public RelaySupervisor::Host {
public:
    bool ready = true;
    bool connected = false;
    // The answers of the next connection attempts (then: `listening_now`).
    std::deque<bool> connects;
    // The answer to each attempt once `connects` has run empty.
    bool connect_default = false;
    std::vector<std::string> log;

    bool LinkReady() const override { return ready; }
    // Scripted answers are used up one per attempt, so the number of "connect" entries also shows
    // how often the supervisor tried.
    bool ConnectLink() override {
        bool ok = connect_default;
        if (!connects.empty()) {
            ok = connects.front();
            connects.pop_front();
        }
        log.push_back(ok ? "connect" : "connect failed");
        connected = ok;
        return ok;
    }
    bool LinkConnected() const override { return connected; }
    void DropLink() override {
        connected = false;
        log.push_back("drop");
    }
    // Succeeds only on a connected link, and is logged either way.
    bool SendLogin(bool reconnect) override {
        log.push_back(reconnect ? "login again" : "login");
        return connected;
    }
    // A null caption adds no trailing space, so the entry is then just "box " and the text.
    void ShowNotice(const char* text, const char* caption) override {
        log.push_back(std::string("box ") + text + (caption ? std::string(" ") + caption : ""));
    }
    void SystemLine(const char* text) override { log.push_back(std::string("line ") + text); }
    void LeaveRoom() override { log.push_back("leave room"); }
    void Report(std::string_view text) override { log.push_back("relay " + std::string(text)); }
};

class Supervision : public ::testing::Test {
protected:
    // Members are built in the order of their declaration, so `supervisor_` has to stay last: it
    // takes the host, the processes and the clock. The lambda reads `now` afresh on each call.
    Supervision() : processes_(clock_), supervisor_(host_, processes_, [this] { return clock_.now; }) {}

    // Runs every tick that falls due up to `ms` from now.
    void RunFor(int ms) {
        // Jumps from one due time to the next instead of stepping by the millisecond. A tick has
        // to move `Due` on or clear it, or this loop does not end.
        const Clock::time_point end = clock_.now + milliseconds(ms);
        for (;;) {
            std::optional<Clock::time_point> due = supervisor_.Due();
            if (!due || *due > end) break;
            // A tick that is already overdue runs at the present time; the clock never goes back.
            clock_.now = std::max(clock_.now, *due);
            supervisor_.Tick();
        }
        // Time passes in full even when nothing was due, so successive calls add up.
        clock_.now = end;
    }
    // Hands out the entries so far and leaves the log empty, so the next check sees only what came
    // later.
    std::vector<std::string> Take(std::vector<std::string>& log) {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
    int Count(const std::vector<std::string>& log, const std::string& entry) {
        return static_cast<int>(std::count(log.begin(), log.end(), entry));
    }

    FakeClock clock_;
    FakeHost host_;
    FakeProcesses processes_;
    RelaySupervisor supervisor_;
};

using Log = std::vector<std::string>;

TEST_F(Supervision, StartsARelayOnlyWhenNothingListens) {
    processes_.listening = true;
    EXPECT_TRUE(supervisor_.EnsureRunning());
    EXPECT_TRUE(processes_.log.empty());
    EXPECT_FALSE(processes_.Holds());

    processes_.listening = false;
    EXPECT_TRUE(supervisor_.EnsureRunning());
    EXPECT_EQ(Take(processes_.log), Log{"start"});
    EXPECT_EQ(Take(host_.log), Log{"relay started 1001"});

    processes_.start_ok = false;
    // With the first relay still held the failed start would not be tested on its own. The failure
    // shows in the return value and, as checked below, not as a report to the host.
    processes_.ForgetHeld();
    EXPECT_FALSE(supervisor_.EnsureRunning());
    EXPECT_TRUE(host_.log.empty());
}

TEST_F(Supervision, AStartedRelayGetsItsTimeToListen) {
    supervisor_.EnsureRunning();
    Take(host_.log);
    // The first answer goes to the attempt made inside `Connect`, the other two to ticks within
    // the following 200 ms. The login must wait for the third.
    host_.connects = {false, false, true};
    supervisor_.Connect(false);
    EXPECT_EQ(host_.log, Log{"connect failed"});
    RunFor(200);
    EXPECT_EQ(Take(host_.log),
              (Log{"connect failed", "connect failed", "connect", "relay connected", "login"}));
    // A first login is not repeated.
    RunFor(60000);
    // No answer to the login was ever given, yet nothing is sent and no tick is left waiting.
    EXPECT_TRUE(host_.log.empty());
    EXPECT_FALSE(supervisor_.Due().has_value());
}

TEST_F(Supervision, GivingUpOnTheConnectionIsShownOnce) {
    struct Case {
        const char* name;
        bool start;              // this window started the relay
        std::optional<int> dies;  // it ends after this many ms
        int given_up_after;       // ms until the notice
    };
    const Case cases[] = {
        {"a relay found listening gets one attempt", false, std::nullopt, 0},
        {"a started relay that never listens", true, std::nullopt, kRelayListenWaitMs},
        {"a started relay that ends", true, 120, 150},
    };
    // Every case builds its own clock, fakes and supervisor, so pids start at 1001 again and no
    // end time carries over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        FakeHost host;
        FakeProcesses processes(clock);
        RelaySupervisor supervisor(host, processes, [&clock] { return clock.now; });
        if (c.start) supervisor.EnsureRunning();
        if (c.dies) processes.held_ends_at = clock.now + milliseconds(*c.dies);
        const Clock::time_point began = clock.now;
        supervisor.Connect(false);
        // Runs until the supervisor wants no further tick. This also proves that it stops trying
        // after the notice.
        while (auto due = supervisor.Due()) {
            clock.now = *due;
            supervisor.Tick();
        }
        EXPECT_EQ(Count(host.log, "box kpc_msg_68 kpc_msg_1"), 1);
        EXPECT_EQ(Count(host.log, "login"), 0);
        const auto waited = std::chrono::duration_cast<milliseconds>(clock.now - began).count();
        EXPECT_GE(waited, c.given_up_after);
        // The end of the wait is noticed at a tick, so it may come up to one poll late. For the
        // relay that ends after 120 ms the notice has to fall between 150 and 150 + kRelayPollMs.
        EXPECT_LT(waited, c.given_up_after + kRelayPollMs + 1);
    }
}

TEST_F(Supervision, WithoutALinkClientNothingIsTried) {
    host_.ready = false;
    supervisor_.EnsureRunning();
    Take(host_.log);
    supervisor_.Connect(false);
    // The whole log is compared, so an attempt to connect would show up as an extra entry.
    EXPECT_EQ(host_.log, Log{"box kpc_msg_68 kpc_msg_1"});
}

TEST_F(Supervision, AStartedRelayThatLostTheServerIsEndedAndReplaced) {
    struct Case {
        const char* name;
        std::optional<int> ends_after;  // the old relay ends by itself after this many ms
        bool forced;
    };
    for (const Case& c : {Case{"it ends by itself", 1000, false},
                          Case{"it ignores the end of its link", std::nullopt, true}}) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        FakeHost host;
        FakeProcesses processes(clock);
        RelaySupervisor supervisor(host, processes, [&clock] { return clock.now; });
        supervisor.EnsureRunning();
        host.connect_default = true;
        supervisor.Connect(false);
        // The loss tested here is that of a room already entered, so the first login has to be
        // answered beforehand.
        supervisor.OnLoginAccepted();
        host.log.clear();
        processes.log.clear();

        if (c.ends_after) processes.held_ends_at = clock.now + milliseconds(*c.ends_after);
        const Clock::time_point lost = clock.now;
        supervisor.OnRelayLost();
        // The order counts: the link is dropped and the user told before the room is left, all
        // within the call and before any tick.
        EXPECT_EQ(host.log, (Log{"drop", "relay lost", "line kpc_disconn_tips", "leave room"}));
        host.log.clear();
        // Lost again while recovering: nothing more.
        supervisor.OnRelayLost();
        EXPECT_TRUE(host.log.empty());

        // Stops after the first tick that touches a process. As the forced case then expects both
        // "terminate 1001" and "start", the two have to happen in the same tick.
        while (processes.log.empty()) {
            ASSERT_TRUE(supervisor.Due().has_value());
            clock.now = *supervisor.Due();
            supervisor.Tick();
        }
        const auto waited = std::chrono::duration_cast<milliseconds>(clock.now - lost).count();
        if (c.forced) {
            EXPECT_EQ(processes.log, (Log{"terminate 1001", "start"}));
            EXPECT_GE(waited, kRelayEndWaitMs);
        } else {
            EXPECT_EQ(processes.log, Log{"start"});
            EXPECT_GE(waited, *c.ends_after);
        }
        EXPECT_LT(waited, (c.forced ? kRelayEndWaitMs : *c.ends_after) + kRelayPollMs + 1);
        EXPECT_EQ(processes.HeldPid(), 1002);
        Log want = {"relay started 1002", "connect", "relay reconnected", "login again"};
        // The use of force is reported before the new start, hence at the front.
        if (c.forced) want.insert(want.begin(), "relay ended by force");
        EXPECT_EQ(host.log, want);
    }
}

TEST_F(Supervision, ARelayThatRanBeforeIsWaitedForButNeverEnded) {
    processes_.listening = true;
    processes_.listener = 4242;
    host_.connect_default = true;
    supervisor_.Connect(false);
    supervisor_.OnLoginAccepted();
    Take(host_.log);

    // It ends after a second and lets the port go; then a new one is started.
    processes_.foreign_ends_at = clock_.now + milliseconds(1000);
    supervisor_.OnRelayLost();
    RunFor(900);
    EXPECT_TRUE(processes_.log.empty());
    // At 900 ms the old relay still runs and nothing was started. The port is freed by hand here,
    // before the end at 1000 ms, because the fake does not link the two.
    processes_.listening = false;
    RunFor(200);
    EXPECT_EQ(processes_.log, Log{"start"});
    EXPECT_EQ(Count(host_.log, "login again"), 1);

    // One that stays is left alone and used again.
    Take(processes_.log);
    // Forgets the relay started above, so the listener again counts as one this window did not
    // start.
    processes_.ForgetHeld();
    processes_.listening = true;
    processes_.foreign_ends_at.reset();
    // Finishes the first recovery; a loss reported during a recovery is ignored.
    supervisor_.OnLoginAccepted();
    Take(host_.log);
    supervisor_.OnRelayLost();
    // Goes past the time after which a relay of its own would be ended by force. Neither
    // "terminate" nor "start" may appear.
    RunFor(kRelayEndWaitMs + 100);
    EXPECT_TRUE(processes_.log.empty());
    EXPECT_EQ(Count(host_.log, "login again"), 1);
}

TEST_F(Supervision, ALoginAgainWithoutAnswerIsRepeatedUntilOneComes) {
    processes_.listening = true;
    host_.connect_default = true;
    supervisor_.Connect(false);
    supervisor_.OnLoginAccepted();
    Take(host_.log);
    // Nothing to wait for: the login goes again at once.
    supervisor_.OnRelayLost();
    ASSERT_EQ(Count(Take(host_.log), "login again"), 1);

    // With W for the wait, the checks stand at W - 10, W + 10 and 2W + 10 after the login. The
    // repeats at W and 2W therefore each fall inside one stretch, and a doubled or missing one is
    // seen.
    RunFor(kReloginWaitMs - 10);
    EXPECT_TRUE(host_.log.empty());
    RunFor(20);
    EXPECT_EQ(Take(host_.log), Log{"login again"});
    RunFor(kReloginWaitMs);
    EXPECT_EQ(Take(host_.log), Log{"login again"});
    supervisor_.OnLoginAccepted();
    RunFor(3 * kReloginWaitMs);
    EXPECT_TRUE(host_.log.empty());

    // A refused login ends the repetition as well.
    supervisor_.OnRelayLost();
    RunFor(kRelayPollMs);
    supervisor_.OnLoginRefused();
    Take(host_.log);
    RunFor(3 * kReloginWaitMs);
    EXPECT_TRUE(host_.log.empty());
}

TEST_F(Supervision, FailuresAfterALostLinkAreSystemLines) {
    supervisor_.EnsureRunning();
    host_.connect_default = true;
    supervisor_.Connect(false);
    // The old relay counts as ended at once, so no wait for it comes first. Then the start and the
    // connection both fail, each with its own line.
    processes_.held_ends_at = clock_.now;
    processes_.start_ok = false;
    host_.connect_default = false;
    Take(host_.log);
    supervisor_.OnRelayLost();
    RunFor(kRelayListenWaitMs + kRelayEndWaitMs);
    EXPECT_EQ(Count(host_.log, "line kpc_msg_71"), 1);
    EXPECT_EQ(Count(host_.log, "line kpc_msg_68"), 1);
    // `rfind` with position 0 tests only the start of the entry, so this fails for any message
    // box.
    for (const std::string& entry : host_.log) EXPECT_EQ(entry.rfind("box", 0), std::string::npos);
}

TEST_F(Supervision, ShutdownEndsOnlyTheRelayItStartedAndStopsEverything) {
    supervisor_.EnsureRunning();
    host_.connect_default = true;
    supervisor_.Connect(false);
    supervisor_.Shutdown();
    EXPECT_EQ(processes_.log, (Log{"start", "end 1001 within 4000"}));
    // After the shutdown neither a connection nor a loss may log anything or leave a tick due; a
    // late event from the link must not bring a relay back.
    Take(host_.log);
    supervisor_.Connect(true);
    supervisor_.OnRelayLost();
    EXPECT_FALSE(supervisor_.Due().has_value());
    EXPECT_TRUE(host_.log.empty());

    // One found running is not ended.
    FakeClock clock;
    FakeHost host;
    FakeProcesses processes(clock);
    processes.listening = true;
    RelaySupervisor other(host, processes, [&clock] { return clock.now; });
    other.EnsureRunning();
    other.Shutdown();
    EXPECT_TRUE(processes.log.empty());
}

}  // namespace
