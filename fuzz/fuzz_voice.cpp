// The voice receive path: VoiceData from the room server through RelayService into a real voice
// engine (decoders, speakers, players, the device's mixing) over a sound device that plays into
// nothing. One engine per voice format serves the whole run, as one serves the service's life
// (setting an engine up again is slow and tested elsewhere); each input gets a new service and
// leaves no speaker behind.
//
// Input: set-up byte (see relayfuzz.h; login and login reply are always made), format byte (the
// block length the login reply announces), then a script over fuzztables::kVoice.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "fuzz/support/quietbackend.h"
#include "fuzz/support/relayfuzz.h"
#include "fuzz/support/tables.h"
#include "proto/bytes.h"
#include "relay/caudio.h"

namespace {

constexpr uint16_t kBlockMs[] = {10, 20, 60, 100};
constexpr auto kDrainLimit = std::chrono::seconds(8);

// Coded voice and ends of speech go to the service of the input being run, if any.
class Forwarder final : public IAudioRecEncodedBufferCall {
public:
    void Set(RelayService* service) {
        std::lock_guard<std::mutex> g(lock_);
        service_ = service;
    }
    void OnEncodedAudio(const uint8_t* bytes, int length) override {
        std::lock_guard<std::mutex> g(lock_);
        if (service_) service_->OnEncodedAudio(bytes, length);
    }
    void OnSpeechEnded() override {
        std::lock_guard<std::mutex> g(lock_);
        if (service_) service_->OnSpeechEnded();
    }

private:
    std::mutex lock_;
    RelayService* service_ = nullptr;
};

struct Engine {
    Engine() : audio(&forwarder, MakeBackend()) {
        // As the process does it: speakers only for members of the room.
        audio.SetMemberCheck([this](uint32_t user_id) {
            std::lock_guard<std::mutex> g(lock);
            return relay &&
                   relay->users.find_user(MemberKey{user_id, relay->service.own_room_id()});
        });
    }
    void Use(fuzzrelay::FuzzRelay* r) {
        std::lock_guard<std::mutex> g(lock);
        relay = r;
        forwarder.Set(r ? &r->service : nullptr);
    }
    std::unique_ptr<SoundBackend> MakeBackend() {
        auto b = std::make_unique<QuietBackend>();
        backend = b.get();
        return b;
    }
    Forwarder forwarder;
    QuietBackend* backend = nullptr;
    CAudio audio;
    std::mutex lock;
    fuzzrelay::FuzzRelay* relay = nullptr;
};

// Waits until the decode thread has taken every queued frame item back.
void Drain(CAudio& audio) {
    auto end = std::chrono::steady_clock::now() + kDrainLimit;
    while (audio.frame_pool_free() != audio.frame_pool_items()) {
        if (std::chrono::steady_clock::now() > end) std::abort();  // the decoder is stuck
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // They live as long as the process, as the service's does.
    static Engine* engines[std::size(kBlockMs)] = {};
    const size_t format = data[1] % std::size(kBlockMs);
    if (!engines[format]) engines[format] = new Engine;
    Engine* engine = engines[format];
    engine->backend->SetActive(true);
    uint8_t setup = data[0] | fuzzrelay::kSetupLogin | fuzzrelay::kSetupLoginReply;
    uint16_t block_ms = kBlockMs[format];
    std::set<uint32_t> speakers;
    {
        fuzzrelay::FuzzRelay relay(&engine->audio);
        engine->Use(&relay);
        engine->audio.SetSpeakerVolume(kVolumeMax);  // an earlier input may have muted it
        relay.Setup(setup, block_ms);
        fuzzscript::ScriptReader script(data + 2, size - 2, fuzztables::kVoice,
                                        fuzzscript::Channel::kServer);
        fuzzscript::Message m;
        while (script.Next(&m)) {
            if (m.channel == fuzzscript::Channel::kServer && m.type == proto::server::kVoiceData &&
                m.length >= 4) {
                ByteReader in(m.body, m.length);
                speakers.insert(in.U32());
            }
            relay.Deliver(m);
            relay.Check();
        }
        Drain(engine->audio);
        // Leave the engine as the next input expects it: no speakers, nothing queued.
        for (uint32_t id : speakers) engine->audio.RemoveSpeaker(id);
        if (engine->audio.speaker_count() != 0) std::abort();
        engine->Use(nullptr);
    }
    engine->backend->SetActive(false);
    return 0;
}
