#include "support/voicemember.h"

#include <sys/socket.h>

#include "proto/codec.h"
#include "proto/locallink.h"
#include "proto/messages.h"
#include "proto/values.h"
#include "support/pulsedaemon.h"

VoiceMember::~VoiceMember() {
    link_.Close();
    if (relay_.valid() && !relay_.Wait(kWaitMs)) relay_.Terminate();
}

std::string VoiceMember::Enter(const PulseDaemon& daemon, uint16_t server_port, uint32_t user_id,
                               uint32_t room_id, const std::string& sink,
                               const std::string& source) {
    const std::string who = "member " + std::to_string(user_id) + ": ";
    dir_ = std::make_unique<TempProgramDir>();
    dir_->AddProgram("katops");
    const uint16_t tcp = FreePort(SOCK_STREAM), udp = FreePort(SOCK_DGRAM);
    dir_->WriteFile("katops.txt", "katops_tcp_port " + std::to_string(tcp) + "\nkatops_udp_port " +
                                      std::to_string(udp) +
                                      "\nmeridan_server 127.0.0.1\nmeridan_port " +
                                      std::to_string(server_port) + "\n");
    relay_ = dir_->StartWithEnv("katops", daemon.ClientEnvironment(sink, source));
    if (!relay_.valid()) return who + "katops did not start";
    if (!link_.Connect(tcp)) return who + "no local link";
    if (!link_.Login(user_id, room_id)) return who + "login not sent";
    LinkMessage result;
    if (!link_.WaitFor(proto::local_out::kLoginResult, &result, kWaitMs)) return who + "no login result";
    proto::LoginResult login;
    if (!proto::Decode(result.body, login)) return who + "short login result";
    if (login.result != 0) return who + "login refused with " + std::to_string(login.result);
    if (login.volume == 0) return who + "the voice engine did not start";
    if (!link_.WaitFor(proto::local_out::kRoomInfo, nullptr, kWaitMs)) return who + "no room information";
    return {};
}

bool VoiceMember::OpenMicrophone() {
    // The device index, then the values the room client always writes; the relay reads none.
    return link_.Send(proto::local_in::kMicOpenRequest, proto::ToBytes(proto::MicOpenRequest{}));
}

bool VoiceMember::CloseMicrophone() {
    return link_.Send(proto::local_in::kMicCloseRequest, {});
}

bool IsSpeakingState(const LinkMessage& m, uint32_t user_id, uint8_t state) {
    proto::SpeakingState s;
    return m.type == proto::local_out::kSpeakingState && m.body.size() == proto::kSpeakingStateSize &&
           proto::Decode(m.body, s) && s.user_id == user_id && s.mark == proto::kSpeakingMark &&
           static_cast<uint8_t>(s.change) == state;
}
