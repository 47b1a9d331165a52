// The session against a scripted server end: what goes out flagged and encrypted, what comes in
// decrypted and dispatched.
#include "dirclient/core/dirsession.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>

#include "common/linkhub/linkcipher.h"
#include "linkhub/support/linkpeer.h"

using namespace dirclient;
using namespace proto;

namespace {

// Atomic because the cipher can run on the link's thread for received bodies while the test thread
// resets and reads the count.
std::atomic<int> g_cipher_calls{0};

// Counts the call and passes it on to the real cipher, so the tests can tell whether a body
// reached the cipher and still compare real encrypted bytes.
int CountingCipher(const uint8_t* in, uint32_t length, int direction, const uint8_t* key,
                   uint8_t* out) {
    ++g_cipher_calls;
    return aes_cfb128(in, length, direction, key, out);
}
LinkCipherFn LookUpCounting() {
    return &CountingCipher;
}
LinkCipherFn LookUpNothing() {
    return nullptr;
}

// Receives the session's callbacks on the link's thread and lets the test thread wait for them.
// The mutex guards both the replies and the event count, and each callback wakes the waiters after
// its change.
struct Recording : ReplySink {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> replies;
    int events = 0;
    void OnReply(uint16_t type, uint8_t* body, uint32_t length) override {
        std::lock_guard<std::mutex> lock(mu);
        // The body is copied because the pointer belongs to the caller, and the test reads the
        // reply long after this call has returned.
        replies.push_back({type, std::vector<uint8_t>(body, body + length)});
        changed.notify_all();
    }
    void OnLinkEvent(uint32_t) override {
        std::lock_guard<std::mutex> lock(mu);
        ++events;
        changed.notify_all();
    }
    // The condition is checked before sleeping, so replies that came before the call count too.
    // After five seconds without enough of them it returns false, and the test fails instead of
    // hanging.
    bool WaitReplies(size_t n) {
        std::unique_lock<std::mutex> lock(mu);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return replies.size() >= n; });
    }
    bool WaitEvents(int n) {
        std::unique_lock<std::mutex> lock(mu);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return events >= n; });
    }
};

// The short interval and the three tries let a failing link report its failure soon enough for a
// test. The cipher lookup is a parameter so that one test can start a session without a cipher.
SessionOptions Options(uint16_t port, LinkCipherFn (*lookup)() = &LookUpCounting) {
    SessionOptions o;
    o.server_port = port;
    o.interval_ms = 50;
    o.tries = 3;
    o.lookup_cipher = lookup;
    return o;
}

// Fills the key with steps of 3 from the first byte: Key(7) is 7, 10, 13 and so on up to 52. Its
// bytes differ from one another, so a key that is shifted or cut short gives a different result.
DirSessionKey Key(uint8_t first) {
    DirSessionKey k;
    for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(first + 3 * i);
    return k;
}

std::vector<uint8_t> Crypt(std::vector<uint8_t> body, const DirSessionKey& key, int direction) {
    // Works in place on its own copy of the body. An empty vector may have a null data pointer, so
    // it is returned without calling the cipher.
    if (!body.empty()) aes_cfb128(body.data(), uint32_t(body.size()), direction, key.data(), body.data());
    return body;
}

}  // namespace

// Sending: plain requests and empty bodies go out with flag 0 and never reach the cipher.
TEST(DirSession, EncryptFlagTableOnSend) {
    LinkPeer peer;
    peer.Listen();
    Recording sink;
    DirSession s(sink, Options(peer.port()));
    ASSERT_TRUE(s.StartSessionTo("127.0.0.1"));
    DirSessionKey key = Key(7);
    // The key is set by hand, which stands in for the login; from here on the encrypt argument and
    // the body's length decide whether a request is encrypted.
    s.SetSessionKey(key);
    struct Row {
        bool encrypt;
        std::vector<uint8_t> body;
        uint8_t flags;
        int cipher_calls;
    } rows[] = {
        {false, {1, 2, 3}, 0, 0},
        {true, {}, 0, 0},
        {true, {9, 8, 7, 6, 5}, kLinkFlagEncrypted, 1},
        {false, {}, 0, 0},
    };
    size_t n = 0;
    for (const Row& r : rows) {
        g_cipher_calls = 0;
        uint8_t* body = nullptr;
        // The session allocates the buffer and points body at the place for the payload.
        // SendRequest takes the buffer over by move, so body must not be written to after that
        // call.
        sth_buffer b = s.GetSendBuffer(uint32_t(r.body.size()), &body);
        ASSERT_TRUE(b);
        std::copy(r.body.begin(), r.body.end(), body);
        ASSERT_EQ(s.SendRequest(std::move(b), uint16_t(3100 + n), r.encrypt), 1);
        // Here n moves on to the count of frames sent. In the first row the type was 3100 with n
        // at 0; now n is 1, the frame is Frames()[0], and its type is compared with 3100 + 1 - 1.
        ASSERT_TRUE(peer.WaitFrames(++n));
        PeerFrame f = peer.Frames()[n - 1];
        EXPECT_EQ(f.type, 3100 + n - 1);
        EXPECT_EQ(f.flags, r.flags) << n;
        EXPECT_EQ(g_cipher_calls, r.cipher_calls) << n;
        EXPECT_EQ(f.flags ? Crypt(f.body, key, kCipherDecrypt) : f.body, r.body) << n;
        if (f.flags) {
            // Shows that the bytes on the wire were really changed; a flag set on a plain body
            // would otherwise be harder to tell from a decryption fault.
            EXPECT_NE(f.body, r.body);
        }
    }
}

// Receiving: a flagged body is decrypted, a flagged empty one passes without the cipher,
// replies shorter than their shortest body and numbers outside the replies are dropped.
TEST(DirSession, ReceiveDecryptsAndDropsShortReplies) {
    LinkPeer peer;
    peer.Listen();
    Recording sink;
    DirSession s(sink, Options(peer.port()));
    ASSERT_TRUE(s.StartSessionTo("127.0.0.1"));
    DirSessionKey key = Key(40);
    s.SetSessionKey(key);
    uint8_t* body = nullptr;
    // The request's content doesn't matter: it is sent so that the peer has a connection on which
    // it can send its replies.
    ASSERT_EQ(s.SendRequest(s.GetSendBuffer(1, &body), 3000, false), 1);
    ASSERT_TRUE(peer.WaitConnections(1));

    std::vector<uint8_t> change = {0, 0, 0, 0, 42, 0, 0, 0};
    g_cipher_calls = 0;
    peer.Send(4018, kLinkFlagEncrypted, {});                                   // empty, flagged
    peer.Send(3999, 0, change);                                                // not a reply
    peer.Send(4024, 0, change);                                                // not a reply
    // The body is decrypted first and then dropped, because this reply needs 8 bytes and has 7.
    // That order is why it counts among the two cipher calls at the end.
    peer.Send(4002, kLinkFlagEncrypted, Crypt({1, 2, 3, 4, 5, 6, 7}, key, 1));  // one byte short
    peer.Send(4002, kLinkFlagEncrypted, Crypt(change, key, kCipherEncrypt));
    // Sent last and accepted. Since frames arrive in order, its arrival shows that the dropped
    // ones before it have been dealt with, so the count of three is final.
    peer.Send(4022, 0, {2, 0, 0, 0});
    ASSERT_TRUE(sink.WaitReplies(3));
    std::lock_guard<std::mutex> lock(sink.mu);
    ASSERT_EQ(sink.replies.size(), 3u);
    EXPECT_EQ(sink.replies[0].first, 4018);
    EXPECT_TRUE(sink.replies[0].second.empty());
    EXPECT_EQ(sink.replies[1].first, 4002);
    EXPECT_EQ(sink.replies[1].second, change);
    EXPECT_EQ(sink.replies[2].first, 4022);
    EXPECT_EQ(g_cipher_calls, 2);  // the two non-empty flagged bodies only
}

// Without a working cipher the link does not open: start-up reports the failure.
TEST(DirSession, MissingCipherIsAStartFailure) {
    Recording sink;
    DirSession s(sink, Options(5277, &LookUpNothing));
    EXPECT_FALSE(s.StartSessionTo("127.0.0.1"));
    EXPECT_FALSE(s.IsSessionOpen());
    EXPECT_FALSE(s.HasCipher());
    uint8_t* body = nullptr;
    // A request to a session that isn't open is refused with 0, where an accepted one returns 1.
    EXPECT_EQ(s.SendRequest(s.GetSendBuffer(4, &body), 3000, false), 0);
    s.CloseSession();  // nothing open: nothing to do
}

// A server that never answers: the link's failure reaches the sink once per attempt.
TEST(DirSession, UnreachableServerReportsTheEvent) {
    LinkPeer peer;  // never listens
    Recording sink;
    DirSession s(sink, Options(peer.port()));
    ASSERT_TRUE(s.StartSessionTo("127.0.0.1"));
    uint8_t* body = nullptr;
    // The request is accepted although nobody listens: a return of 1 says that it was handed to
    // the link, not that it was delivered. The failure is reported later through OnLinkEvent.
    ASSERT_EQ(s.SendRequest(s.GetSendBuffer(72, &body), 3000, false), 1);
    ASSERT_TRUE(sink.WaitEvents(1));
    auto start = std::chrono::steady_clock::now();
    s.CloseSession();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_FALSE(s.IsSessionOpen());
}

TEST(DirSession, ServerSettingAndResolution) {
    // An array and not a pointer to a literal, because mkdtemp writes the directory's real name
    // over the X characters.
    char dir[] = "/tmp/dirsession_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string path = std::string(dir) + "/pv_meeting.txt";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    fputs("[set]\nserver=127.0.0.9\n", f);
    // Closing writes the buffered text to the file; StartSession reads the server's address from
    // it and would find an empty file before this.
    fclose(f);
    Recording sink;
    DirSession s(sink, Options(5277));
    ASSERT_TRUE(s.StartSession(dir));
    EXPECT_EQ(s.server_address(), htonl(0x7F000009));
    DirSession none(sink, Options(5277));
    ASSERT_TRUE(none.StartSessionTo("no-such-host.invalid"));  // opens; requests go nowhere
    // The name can't be resolved, as .invalid is reserved for that, and the address becomes
    // INADDR_NONE. StartSessionTo still returns true, so its result alone doesn't tell that the
    // server was found.
    EXPECT_EQ(none.server_address(), 0xFFFFFFFFu);
    // The file goes first, since rmdir removes only an empty directory.
    std::remove(path.c_str());
    rmdir(dir);
}
