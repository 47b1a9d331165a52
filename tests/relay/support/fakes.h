// Recording stand-ins for the relay service's links and voice engine.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "relay/ports.h"
#include "relay/relayservice.h"
#include "relay/usertable.h"

// Only FakePeerLink fills address and port; messages recorded by the other two links leave both at
// 0.
struct SentMessage {
    uint16_t type;
    std::vector<uint8_t> body;
    uint32_t address = 0;  // peers only, network order
    uint16_t port = 0;
};

class FakeLocalLink : public LocalLink {
public:
    // Copies the body, so the caller may reuse its buffer at once. The message is recorded even
    // when connected is false, which lets a test see what was attempted on a broken link.
    bool SendToClient(uint16_t type, const uint8_t* body, uint32_t length) override {
        std::lock_guard<std::mutex> g(lock);
        sent.push_back({type, std::vector<uint8_t>(body, body + length)});
        return connected;
    }
    // Hands over the list and leaves an empty one in a single step under the lock, so each call
    // returns just the messages sent since the previous call and none is lost in between.
    std::vector<SentMessage> Take() {
        std::lock_guard<std::mutex> g(lock);
        return std::exchange(sent, {});
    }
    std::mutex lock;
    std::vector<SentMessage> sent;
    bool connected = true;
};

class FakeServerLink : public ServerLink {
public:
    bool Connect(uint32_t ip, uint16_t port) override {
        std::lock_guard<std::mutex> g(lock);
        // Recorded before the result is returned, so attempts that a test makes fail through
        // connect_result are listed too.
        connects.push_back({ip, port});
        return connect_result;
    }
    bool SendToServer(uint16_t type, const uint8_t* body, uint32_t length) override {
        std::lock_guard<std::mutex> g(lock);
        sent.push_back({type, std::vector<uint8_t>(body, body + length)});
        return true;
    }
    void Drop() override { ++drops; }
    std::vector<SentMessage> Take() {
        std::lock_guard<std::mutex> g(lock);
        return std::exchange(sent, {});
    }
    std::mutex lock;
    std::vector<SentMessage> sent;
    std::vector<std::pair<uint32_t, uint16_t>> connects;
    bool connect_result = true;
    int drops = 0;
};

class FakePeerLink : public PeerLink {
public:
    bool SendToPeer(uint32_t ip, uint16_t port, uint16_t type, const uint8_t* body,
                    uint32_t length) override {
        std::lock_guard<std::mutex> g(lock);
        // The braces follow the member order of SentMessage, so ip and port come last here
        // although they are the first parameters.
        sent.push_back({type, std::vector<uint8_t>(body, body + length), ip, port});
        return true;
    }
    void CloseConn(uint32_t ip, uint16_t port) override {
        std::lock_guard<std::mutex> g(lock);
        closed.push_back({ip, port});
    }
    int OpenNat(uint32_t ip, uint16_t port) override {
        std::lock_guard<std::mutex> g(lock);
        opened.push_back({ip, port});
        return 0;
    }
    std::vector<SentMessage> Take() {
        std::lock_guard<std::mutex> g(lock);
        return std::exchange(sent, {});
    }
    std::mutex lock;
    std::vector<SentMessage> sent;
    std::vector<std::pair<uint32_t, uint16_t>> closed, opened;
};

// Records every call as a line of text, e.g. "EnableCapture 1".
class FakeVoiceEngine : public VoiceEngine {
public:
    void SetPreprocessSettings(int ns, int agc, int inc, int dec) override {
        Log("SetPreprocessSettings " + std::to_string(ns) + " " + std::to_string(agc) + " " +
            std::to_string(inc) + " " + std::to_string(dec));
    }
    bool SetupAudio(const AudioFormat& f) override {
        // Kept before the result is known, so a test that sets setup_result to false can still
        // inspect the format that was asked for.
        format = f;
        Log("SetupAudio " + std::to_string(f.sample_rate) + " " + std::to_string(f.block_ms));
        return setup_result;
    }
    bool StartAudio() override {
        Log("StartAudio");
        return true;
    }
    bool StopAudio() override {
        Log("StopAudio");
        return true;
    }
    void EnableCapture(bool on) override {
        capture = on;
        Log(std::string("EnableCapture ") + (on ? "1" : "0"));
    }
    void SetSpeakerVolume(int v) override {
        volume = v;
        Log("SetSpeakerVolume " + std::to_string(v));
    }
    int GetVolume() override { return volume; }
    // Returns 1 when frames_free is false, 2 when the speaker is already listed and 0 when it was
    // just added. For uid 7 the first call gives 0, the second 2, and after RemoveSpeaker(7) the
    // next gives 0 again. A refusal with 1 does not add the speaker.
    int QueueSpeakerFrames(uint32_t uid, const uint8_t*, int length) override {
        // Must come before the guard below: Log takes the same mutex, which is not recursive, so
        // logging while holding it would deadlock.
        Log("QueueSpeakerFrames " + std::to_string(uid) + " " + std::to_string(length));
        if (!frames_free) return 1;
        std::lock_guard<std::mutex> g(lock);
        for (uint32_t s : speakers)
            if (s == uid) return 2;
        speakers.push_back(uid);
        return 0;
    }
    void RemoveSpeaker(uint32_t uid) override {
        Log("RemoveSpeaker " + std::to_string(uid));
        std::lock_guard<std::mutex> g(lock);
        std::erase(speakers, uid);
    }
    void MarkEndOfSpeech() override {
        Log("MarkEndOfSpeech");
        // Calls the sink directly on the caller's thread. The mutex has been released by then, so
        // the sink may call back into this engine.
        if (sink) sink->OnSpeechEnded();
    }
    // Empties the call log only; speakers, volume, capture and format carry over to the next step
    // of a test.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> g(lock);
        return std::exchange(calls, {});
    }

    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<uint32_t> speakers;
    AudioFormat format;
    bool setup_result = true;
    bool frames_free = true;
    bool capture = false;
    int volume = 80;
    // Stays null until a test assigns it, and MarkEndOfSpeech then only logs. RelayFixture does
    // not set it.
    IAudioRecEncodedBufferCall* sink = nullptr;  // the service, for MarkEndOfSpeech

private:
    // Takes the lock itself, so callers must not already hold it.
    void Log(std::string s) {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(std::move(s));
    }
};

// Gives the address in network byte order, or 0 when the text is not a dotted IPv4 address, since
// the structure starts zeroed and a failed parse leaves it so.
inline uint32_t Ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// A service wired to fakes, with a fixed machine.
struct RelayFixture {
    RelayFixture() : users(50), service(Config(), users, local, server, peers, &voice) {}
    static RelayServiceConfig Config() {
        RelayServiceConfig c;
        c.server_address = Ip("192.0.2.10");
        c.server_port = 443;
        c.own_udp_port = 5288;
        c.program_dir = "/tmp/";
        // Replaces the query of the real machine with constant values, so results do not vary with
        // the host's interfaces or system version.
        c.host_info = [] {
            HostInfo h;
            h.private_address = Ip("10.0.0.5");
            h.gateway = Ip("10.0.0.1");
            h.os_major = 6;
            h.os_minor = 1;
            h.os_build = 0;
            h.os_platform = 2;
            h.os_service_pack = "linux";
            return h;
        };
        return c;
    }
    // Members are built in this order and destroyed in reverse. The service must stay last, so
    // that the links, engine and user table it is given exist before it starts and outlive it.
    FakeLocalLink local;
    FakeServerLink server;
    FakePeerLink peers;
    FakeVoiceEngine voice;
    UserTable users;
    RelayService service;
};
