/*
 * Gives the directory tests their seed, a server to run it on and two ways to talk to it.
 * TestClient uses the real session: OnReply queues what arrives under mu_, and the test takes it
 * out by type with Next, waiting on changed_. RawLinkClient goes past the session and puts chosen
 * bytes on a plain socket, cutting the incoming stream into frames itself. Both need a port, so
 * DirServerFixture::Start has to succeed before either is made.
 */
#include "dirclient_fixture.h"

#include "common/md5.h"
#include "common/codepage.h"

using namespace proto;

// The tests rely on these exact rows and counts, such as seven users against max_users=9. The
// second organisation is there so that requests across organisations can be refused.
const char kTestSeed[] = R"(
# organisation 1
codepage 1252
company 1 name="Acme Trading" max_users=9 contact="Carl"
depart 10 company=1 name="Head office" description="top"
depart 11 company=1 parent=10 name="Sales"
depart 12 company=1 parent=10 name="Empty"
user 100 company=1 name=boss password=b0ss role=1 display="The Boss" sex=1
user 101 company=1 depart=11 name=ann password=ann1 display="Ann Lee" phone=555 email=a@b.cd
user 102 company=1 depart=11 name=locked password=lock state=1
user 103 company=1 depart=10 name=dept password=dept role=2
meeting 500 company=1 name="Weekly" password=m33t host=100 creator=100 max=8 flags=3 members=100,101
meeting 501 company=1 name="Open" host=101
guests company=1 depart=0 first_id=900 count=3 stem=visit password=come
company 2 name="Other"
depart 20 company=2 name="Elsewhere"
user 200 company=2 name=other password=oth3 role=1
meeting 502 company=2 name="Theirs" host=200
)";

TestClient::TestClient(uint16_t port)
    : session_(*this, dirclient::SessionOptions{port, 0, 5266, 100, 10000, 5}) {
    session_.StartSessionTo("127.0.0.1");
}

TestClient::~TestClient() {
    // Closing here, in the body, ends the session while the queue, mutex and condition that its
    // callbacks use still exist.
    session_.CloseSession();
}

// Sends the MD5 digest and not the password. Returns the reply's result, 0 for success, or -1 if
// none came in time; the done notice stays queued for the caller.
int TestClient::Login(const std::string& name, const std::string& password) {
    DirLoginRequest r;
    r.flags = kDirLoginWindow | kDirLoginAlways;
    r.user_name = name;
    Md5Digest(password.data(), password.size(), r.digest.data());
    session_.Send(r);
    DirLoginReply reply;
    if (!NextAs(reply)) return -1;
    return int(reply.result);
}

void TestClient::OnReply(uint16_t type, uint8_t* body, uint32_t length) {
    if (type == kDirLoginReply) {
        DirLoginReply r;
        // The key is set before the reply is queued, so once Login returns, the next request can
        // already be encrypted.
        if (Decode(std::span<const uint8_t>(body, length), r) && r.result == kDirLoginOk)
            session_.SetSessionKey(MakeSessionKey(r.key_material, r.address));
    }
    std::lock_guard<std::mutex> lock(mu_);
    replies_.push_back({type, std::vector<uint8_t>(body, body + length)});
    changed_.notify_all();
}

// Wakes the waiters too, but their conditions look at replies_ alone, so an event does not end a
// wait.
void TestClient::OnLinkEvent(uint32_t) {
    std::lock_guard<std::mutex> lock(mu_);
    ++events_;
    changed_.notify_all();
}

// Waits for the oldest reply of this type and removes it. Returns false on timeout and leaves out
// as it was.
bool TestClient::Next(uint16_t type, GotReply& out, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mu_);
    auto find = [&] {
        for (size_t i = 0; i < replies_.size(); ++i)
            if (replies_[i].type == type) return i;
        return replies_.size();
    };
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return find() < replies_.size(); }))
        return false;
    // The index is searched again because the wait's condition discards it; the lock is held, so
    // the reply is still there.
    size_t i = find();
    out = replies_[i];
    // Replies before it of other types stay for later questions.
    replies_.erase(replies_.begin() + long(i));
    return true;
}

// Only replies that arrive after the call count; those already queued do not break the quiet.
bool TestClient::Quiet(int ms) {
    std::unique_lock<std::mutex> lock(mu_);
    size_t before = replies_.size();
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms),
                              [&] { return replies_.size() != before; });
}

int TestClient::events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
}

DirServerFixture::DirServerFixture() = default;

DirServerFixture::~DirServerFixture() {
    service_.Stop();
}

bool DirServerFixture::Start(const std::string& seed_text, uint32_t registered_max_users,
                             const std::string& database) {
    dirserver::Seed seed;
    if (!dirserver::ParseSeed(seed_text, seed, error)) return false;
    dirserver::ServiceConfig config;
    // Port 0 lets the system pick a free one, so servers of parallel runs do not collide.
    config.port = 0;
    config.database = database;
    config.server.registered_max_users = registered_max_users;
    return service_.Start(config, seed, &recorder_, error);
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/linkhub/linkframe.h"

// A failed connect leaves fd_ at -1, on which SendBytes does nothing and Read runs into its
// timeout.
RawLinkClient::RawLinkClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawLinkClient::~RawLinkClient() {
    if (fd_ >= 0) ::close(fd_);
}

void RawLinkClient::Send(uint16_t type, uint8_t flags, const std::vector<uint8_t>& body) {
    SendBytes(LinkFrame(type, flags, body.data(), body.size()));
}

void RawLinkClient::SendBytes(const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (fd_ >= 0 && at < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL keeps a connection
        // closed by the server from killing the test with SIGPIPE.
        ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += size_t(n);
    }
}

bool RawLinkClient::Read(uint16_t& type, std::vector<uint8_t>& body, int timeout_ms) {
    // A fixed deadline bounds the whole wait, however many pieces the data comes in.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pending_.empty() && !closed_) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0) continue;
        uint8_t buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            closed_ = true;
            break;
        }
        buffer_.insert(buffer_.end(), buf, buf + n);
        while (buffer_.size() >= kLinkHeaderSize) {
            LinkHeader h;
            LinkHeader::Decode(buffer_.data(), buffer_.size(), &h);
            // An incomplete body stays in buffer_ until more arrives; one recv may also bring
            // several frames, which the loop queues in order.
            if (buffer_.size() < kLinkHeaderSize + h.length) break;
            pending_.push_back({h.type, std::vector<uint8_t>(buffer_.begin() + kLinkHeaderSize,
                                                             buffer_.begin() + long(kLinkHeaderSize + h.length))});
            buffer_.erase(buffer_.begin(), buffer_.begin() + long(kLinkHeaderSize + h.length));
        }
    }
    if (pending_.empty()) return false;
    type = pending_.front().type;
    body = pending_.front().body;
    pending_.erase(pending_.begin());
    return true;
}

// Reads in slices of at most 50 ms and throws away frames that come before the close.
bool RawLinkClient::Closed(int timeout_ms) {
    uint16_t type;
    std::vector<uint8_t> body;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!closed_ && std::chrono::steady_clock::now() < deadline) Read(type, body, 50);
    return closed_;
}
