#include "support/voicemember.h"

#include <sys/socket.h>

#include "common/bytes.h"
#include "proto/messages.h"
#include "proto/values.h"
#include "support/pulsedaemon.h"

namespace {

constexpr size_t kMicOpenSize = 20;
constexpr size_t kLoginVolumeOffset = 28;
constexpr size_t kSpeakingStateSize = 6;

std::vector<uint8_t> MicOpenBody() {
    // The device index, then the values the room client always writes; the relay reads none.
    std::vector<uint8_t> body(kMicOpenSize);
    ByteWriter w(body.data(), body.size());
    w.U32(0);
    w.U32(30);
    w.U32(8);
    w.U32(8000);
    w.U16(16);
    w.U16(2);
    return body;
}

}  // namespace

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
    if (result.body.size() < kLoginVolumeOffset + 4) return who + "short login result";
    if (U32At(result.body, 0) != 0)
        return who + "login refused with " + std::to_string(U32At(result.body, 0));
    if (U32At(result.body, kLoginVolumeOffset) == 0) return who + "the voice engine did not start";
    if (!link_.WaitFor(proto::local_out::kRoomInfo, nullptr, kWaitMs)) return who + "no room information";
    return {};
}

bool VoiceMember::OpenMicrophone() {
    return link_.Send(proto::local_in::kMicOpenRequest, MicOpenBody());
}

bool VoiceMember::CloseMicrophone() {
    return link_.Send(proto::local_in::kMicCloseRequest, {});
}

bool IsSpeakingState(const LinkMessage& m, uint32_t user_id, uint8_t state) {
    return m.type == proto::local_out::kSpeakingState && m.body.size() == kSpeakingStateSize &&
           U32At(m.body, 0) == user_id && m.body[4] == 1 && m.body[5] == state;
}
