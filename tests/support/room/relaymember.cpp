/*
 * Sets up a room server and a member's own relay for process tests. Start writes the relay's
 * settings into a fresh directory and launches it, Enter connects the link, and LogIn waits for
 * the login result and then the room information. Steps that return a string report success as an
 * empty one.
 */
#include "support/room/relaymember.h"

#include <sys/socket.h>

#include "proto/codec.h"
#include "proto/messages.h"

namespace {
constexpr int kEndMs = 20000;
}  // namespace

std::string RoomConfig(int members, uint32_t room) {
    static const char* const kNumbers[] = {"One", "Two",   "Three", "Four", "Five",
                                           "Six", "Seven", "Eight", "Nine"};
    const std::string r = std::to_string(room);
    std::string config = "room " + r + "\n";
    // RoomConfig(2, 7) yields "room 7", then user 1 with rights=95 as Teacher One and user 2 with
    // rights=94 as Student Two. Counts above nine stop at nine, the length of kNumbers.
    for (int u = 1; u <= members && u <= 9; ++u)
        config += "user " + std::to_string(u) + (u == 1 ? " rights=95" : " rights=94") +
                  " room=" + r + (u == 1 ? " name=Teacher " : " name=Student ") + kNumbers[u - 1] +
                  "\n";
    return config;
}

std::string TestRoomServer::Start(const std::string& config) {
    std::string error;
    // An empty error is replaced by a fixed text, since an empty return means success.
    if (!process.Start(std::string(KATO_PROG_DIR) + "/roomserver", dir.path(), config, error))
        return error.empty() ? "the room server did not start" : error;
    return {};
}

std::string RelaySettings(uint16_t tcp_port, uint16_t udp_port, uint16_t server_port) {
    return "katops_tcp_port " + std::to_string(tcp_port) + "\nkatops_udp_port " +
           std::to_string(udp_port) + "\nmeridan_server 127.0.0.1\nmeridan_port " +
           std::to_string(server_port) + "\n";
}

RelayMember::~RelayMember() {
    link_.Close();
    // The link is closed first, then the relay gets up to kEndMs to end by itself before it is
    // terminated.
    if (relay_.valid() && !relay_.Wait(kEndMs)) relay_.Terminate();
}

bool RelayMember::Start(uint16_t server_port, const std::vector<std::string>& env) {
    dir_ = std::make_unique<TempProgramDir>();
    dir_->AddProgram("katops");
    tcp_port_ = FreePort(SOCK_STREAM);
    // The settings must be on disk before the launch below. The TCP port is kept because Enter
    // connects to it.
    dir_->WriteFile("katops.txt", RelaySettings(tcp_port_, FreePort(SOCK_DGRAM), server_port));
    relay_ = env.empty() ? dir_->Start("katops") : dir_->StartWithEnv("katops", env);
    return relay_.valid();
}

std::string RelayMember::Enter(uint32_t user_id, uint32_t room_id, const LoginWait& how,
                               proto::LoginResult* result) {
    if (!link_.Connect(tcp_port_)) return "member " + std::to_string(user_id) + ": no local link";
    return LogIn(user_id, room_id, how, result);
}

std::string RelayMember::LogIn(uint32_t user_id, uint32_t room_id, const LoginWait& how,
                               proto::LoginResult* result) {
    user_id_ = user_id;
    const std::string who = "member " + std::to_string(user_id) + ": ";
    LinkMessage answer;
    bool answered = false;
    // Only a missing answer causes another login: 3 attempts with result_ms 500 wait about 1.5
    // seconds in all. A refusal ends the call at once.
    for (int attempt = 0; attempt < how.attempts && !answered; ++attempt) {
        if (!link_.Login(user_id, room_id, how.flags)) return who + "login not sent";
        answered = link_.WaitFor(proto::local_out::kLoginResult, &answer, how.result_ms);
    }
    if (!answered) return who + "no login result";
    proto::LoginResult login;
    if (!proto::Decode(answer.body, login)) return who + "short login result";
    if (login.result != 0) return who + "login refused with " + std::to_string(login.result);
    if (result) *result = login;
    // Room information that arrived during the login wait is still stored in the link, so it is
    // found here. The caller's result is already filled if this wait fails.
    if (!link_.WaitFor(proto::local_out::kRoomInfo, nullptr, how.room_info_ms))
        return who + "no room information";
    return {};
}
