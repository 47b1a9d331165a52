/*
 * Drives one relay process through login and its microphone messages. Enter has to succeed first,
 * since the microphone calls send over the link of the relay it starts; their result only tells
 * whether the send worked, not what the relay did.
 */
#include "support/voicemember.h"

#include "proto/codec.h"
#include "proto/locallink.h"
#include "proto/messages.h"
#include "proto/values.h"
#include "support/pulsedaemon.h"

std::string VoiceMember::Enter(const PulseDaemon& daemon, uint16_t server_port, uint32_t user_id,
                               uint32_t room_id, const std::string& sink,
                               const std::string& source) {
    const std::string who = "member " + std::to_string(user_id) + ": ";
    if (!member_.Start(server_port, daemon.ClientEnvironment(sink, source)))
        return who + "katops did not start";
    proto::LoginResult login;
    LoginWait how;
    // The login result and the room information each get the full 20 s limit.
    how.result_ms = how.room_info_ms = kWaitMs;
    if (std::string error = member_.Enter(user_id, room_id, how, &login); !error.empty())
        return error;
    // A login can succeed while the volume is 0; that counts as failure here.
    if (login.volume == 0) return who + "the voice engine did not start";
    return {};
}

bool VoiceMember::OpenMicrophone() {
    // The device index, then the values the room client always writes; the relay reads none.
    return link().Send(proto::local_in::kMicOpenRequest, proto::ToBytes(proto::MicOpenRequest{}));
}

bool VoiceMember::CloseMicrophone() {
    return link().Send(proto::local_in::kMicCloseRequest, {});
}

bool IsSpeakingState(const LinkMessage& m, uint32_t user_id, uint8_t state) {
    proto::SpeakingState s;
    // Type and exact size are tested before decoding, so other messages simply yield false.
    return m.type == proto::local_out::kSpeakingState && m.body.size() == proto::kSpeakingStateSize &&
           proto::Decode(m.body, s) && s.user_id == user_id && s.mark == proto::kSpeakingMark &&
           static_cast<uint8_t>(s.change) == state;
}
