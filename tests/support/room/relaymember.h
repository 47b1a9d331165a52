// Rooms of the testbed room server whose members are relay services with their local links
// driven as the room client drives them: the set-up the room process tests share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "proto/locallink.h"
#include "support/links/linkdriver.h"
#include "support/links/progdir.h"
#include "testbed/roomserver/launcher.h"

// The room server's configuration of room `room` with users 1 to `members`: user 1 the teacher
// "Teacher One", the others students ("Student Two", "Student Three", ...; up to nine).
std::string RoomConfig(int members, uint32_t room = 100);

// The testbed room server in a folder of its own.
struct TestRoomServer {
    TempProgramDir dir;
    roomserver::RoomServerProcess process;

    // Empty when it came up, else why not.
    std::string Start(const std::string& config);
};

// The settings (katops.txt) of a relay service on the ports, talking to the room server on the
// loopback address.
std::string RelaySettings(uint16_t tcp_port, uint16_t udp_port, uint16_t server_port);

// How a login is waited for.
struct LoginWait {
    int attempts = 1;  // a relay still starting drops a login without a word: send it again
    int result_ms = 10000;     // for each login's result
    int room_info_ms = 10000;  // then for the room information
    uint32_t flags = 0;
};
// For a relay just started: up to four logins, five seconds apart.
inline LoginWait WhileStarting() {
    LoginWait how;
    how.attempts = 4;
    how.result_ms = 5000;
    return how;
}

// A relay service in a program folder of its own on free ports, and its room client's link.
class RelayMember {
public:
    RelayMember() = default;
    // Closes the link; a relay whose room client went away ends by itself, one that does not is
    // ended.
    ~RelayMember();
    RelayMember(const RelayMember&) = delete;
    RelayMember& operator=(const RelayMember&) = delete;

    // Starts katops with extra environment entries ("NAME=value"); false when it did not start.
    bool Start(uint16_t server_port, const std::vector<std::string>& env = {});
    // Connects the link and logs in. Empty on success, else what went wrong.
    std::string Enter(uint32_t user_id, uint32_t room_id, const LoginWait& how = {},
                      proto::LoginResult* result = nullptr);
    // Logs in on the connected link; the login must be accepted and the room information follow.
    std::string LogIn(uint32_t user_id, uint32_t room_id, const LoginWait& how = {},
                      proto::LoginResult* result = nullptr);

    TempProgramDir& dir() { return *dir_; }
    uint16_t tcp_port() const { return tcp_port_; }
    // The user of the last login.
    uint32_t user_id() const { return user_id_; }
    LinkDriver& link() { return link_; }
    ProcessHandle& relay() { return relay_; }

private:
    std::unique_ptr<TempProgramDir> dir_;
    uint16_t tcp_port_ = 0;
    uint32_t user_id_ = 0;
    ProcessHandle relay_;
    LinkDriver link_;
};
