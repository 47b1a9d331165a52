// A directory server in this process on a free loopback port, and clients that talk to it over
// the real link with the real session (body key and all), keeping every reply they get.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dirclient/core/dirsession.h"
#include "proto/directory.h"
#include "testbed/dirserver/recorder.h"
#include "testbed/dirserver/service.h"

struct GotReply {
    uint16_t type = 0;
    std::vector<uint8_t> body;
};

class TestClient : public dirclient::ReplySink {
public:
    explicit TestClient(uint16_t port);
    ~TestClient();

    dirclient::DirSession& session() { return session_; }

    // Logs in with a typed password; the login reply's result (or -1 for none in time).
    int Login(const std::string& name, const std::string& password);
    template <class R>
    void Send(const R& r) {
        session_.Send(r);
    }
    // The next reply (in arrival order) of that type; false when none came in time.
    bool Next(uint16_t type, GotReply& out, int timeout_ms = 5000);
    template <class R>
    bool NextAs(R& out, uint16_t type = R::kType, int timeout_ms = 5000) {
        GotReply g;
        return Next(type, g, timeout_ms) && proto::Decode(g.body, out);
    }
    // Every reply of a list up to its last record (flag 4) or error (flag 0x10).
    template <class R>
    std::vector<R> List(uint16_t type = R::kType) {
        std::vector<R> out;
        R r;
        while (NextAs(r, type)) {
            out.push_back(r);
            if (r.flags & (proto::kDirListLast | proto::kDirListError)) break;
        }
        return out;
    }
    // True when nothing arrived for the time.
    bool Quiet(int ms = 300);
    int events();

private:
    void OnReply(uint16_t type, uint8_t* body, uint32_t length) override;
    void OnLinkEvent(uint32_t) override;

    dirclient::DirSession session_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<GotReply> replies_;
    int events_ = 0;
};

// The seed most tests share: organisation 1 with departments, an administrator, users, a
// locked user, a meeting with members, and organisation 2 to stay out of.
extern const char kTestSeed[];

class DirServerFixture {
public:
    DirServerFixture();
    ~DirServerFixture();
    // database: an SQLite file, or the default of a store in memory.
    bool Start(const std::string& seed_text = kTestSeed, uint32_t registered_max_users = 0,
               const std::string& database = ":memory:");
    uint16_t port() const { return service_.port(); }
    dirserver::MemoryRecorder& recorder() { return recorder_; }
    dirserver::DirStore& store() { return service_.store(); }
    std::string error;

private:
    dirserver::MemoryRecorder recorder_;
    dirserver::DirServerService service_;
};

// A bare TCP end that frames by hand, for what the real session would never send.
class RawLinkClient {
public:
    explicit RawLinkClient(uint16_t port);
    ~RawLinkClient();
    bool connected() const { return fd_ >= 0; }
    void Send(uint16_t type, uint8_t flags, const std::vector<uint8_t>& body);
    void SendBytes(const std::vector<uint8_t>& bytes);
    // The next frame's type and body; false on time-out or when the server closed.
    bool Read(uint16_t& type, std::vector<uint8_t>& body, int timeout_ms = 3000);
    // True when the server closed the connection within the time.
    bool Closed(int timeout_ms = 3000);

private:
    int fd_ = -1;
    std::vector<GotReply> pending_;
    std::vector<uint8_t> buffer_;
    bool closed_ = false;
};
