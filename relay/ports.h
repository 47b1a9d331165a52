// The narrow interfaces through which the relay service's handlers reach its links and its voice
// engine. The service wires them to the real transports; tests hand in fakes.
#pragma once

#include <cstdint>

// Toward the room client over the local link.
class LocalLink {
public:
    virtual ~LocalLink() = default;
    // Queues one message; false when no client is connected (the message is dropped).
    virtual bool SendToClient(uint16_t type, const uint8_t* body, uint32_t length) = 0;
};

// The TCP link to the room server.
class ServerLink {
public:
    virtual ~ServerLink() = default;
    // Connects (dropping a previous connection); true once connected.
    virtual bool Connect(uint32_t ip_network_order, uint16_t port) = 0;
    virtual bool SendToServer(uint16_t type, const uint8_t* body, uint32_t length) = 0;
    // Drops the current connection without reporting it as lost.
    virtual void Drop() = 0;
};

// The UDP transport to other members' relay services and the room server's UDP endpoint.
class PeerLink {
public:
    virtual ~PeerLink() = default;
    virtual bool SendToPeer(uint32_t ip_network_order, uint16_t port, uint16_t type,
                            const uint8_t* body, uint32_t length) = 0;
    // Messages sent between these two calls may wait for the second, so that the copies of
    // one message to many members leave together; every HoldSends needs its ReleaseSends.
    virtual void HoldSends() {}
    virtual void ReleaseSends() {}
    virtual void CloseConn(uint32_t ip_network_order, uint16_t port) = 0;
    // Sends the unreliable opening datagram toward a member behind address translation.
    virtual int OpenNat(uint32_t ip_network_order, uint16_t port) = 0;
};

// The voice format handed to the engine at login.
struct AudioFormat {
    uint16_t bits_per_sample = 16;
    uint16_t channels = 1;
    uint32_t sample_rate = 8000;
    uint32_t block_ms = 20;
    uint32_t playback_blocks = 0;
    uint32_t capture_blocks = 0;
};

// The voice engine as the service's handlers use it.
class VoiceEngine {
public:
    virtual ~VoiceEngine() = default;
    virtual void SetPreprocessSettings(int noise_suppress, int agc_level, int agc_increment,
                                       int agc_decrement) = 0;
    virtual bool SetupAudio(const AudioFormat& format) = 0;
    virtual bool StartAudio() = 0;
    virtual bool StopAudio() = 0;
    virtual void EnableCapture(bool on) = 0;
    virtual void SetSpeakerVolume(int volume) = 0;
    virtual int GetVolume() = 0;
    // 0 a new speaker was created, 2 the speaker was known, 1 no frame item was free.
    virtual int QueueSpeakerFrames(uint32_t user_id, const uint8_t* frames, int length) = 0;
    virtual void RemoveSpeaker(uint32_t user_id) = 0;
    // Asks the encode thread to report the end of speech (OnSpeechEnded) once every block
    // captured before this call has been encoded and handed over, so a stop mark follows them.
    virtual void MarkEndOfSpeech() = 0;
};

// What the voice engine's encode thread hands to the service.
class IAudioRecEncodedBufferCall {
public:
    virtual void OnEncodedAudio(const uint8_t* bytes, int length) = 0;
    virtual void OnSpeechEnded() = 0;

protected:
    ~IAudioRecEncodedBufferCall() = default;
};
