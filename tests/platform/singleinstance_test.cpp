// One running copy per name: the lock, the raise request over the local socket, the folder.
#include "platform/singleinstance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Result = SingleInstance::Result;

// Gives each test a fresh folder, so its locks and sockets cannot meet those of another test or of
// a copy that is really running.
class InstanceFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // Short: the socket path must fit a socket address.
        char pattern[] = "/tmp/kato-si-XXXXXX";
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array and dir_ is copied from it afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string dir_;
};

TEST_F(InstanceFolder, SecondHolderOfTheSameNameIsRefusedOthersAreNot) {
    SingleInstance first("PVKATO2010SAS", dir_);
    ASSERT_EQ(first.Acquire(), Result::kFirst);
    EXPECT_TRUE(first.Held());
    EXPECT_GE(first.RequestFd(), 0);
    EXPECT_EQ(first.LockPath(), dir_ + "/PVKATO2010SAS.lock");
    EXPECT_TRUE(fs::exists(first.SocketPath()));

    // Both objects live in one process and must still exclude each other. A lock counted per
    // process, such as an fcntl record lock, would not do that by itself.
    SingleInstance second("PVKATO2010SAS", dir_);
    EXPECT_EQ(second.Acquire(), Result::kRunning);
    EXPECT_FALSE(second.Held());
    // The other kind of launch runs beside it.
    SingleInstance other("PVMEET2011SAS", dir_);
    EXPECT_EQ(other.Acquire(), Result::kFirst);

    // Releasing removes the socket file and frees the name, so the same object that was refused
    // above can now acquire it.
    first.Release();
    EXPECT_FALSE(fs::exists(dir_ + "/PVKATO2010SAS.sock"));
    EXPECT_EQ(second.Acquire(), Result::kFirst);
}

TEST_F(InstanceFolder, LockEndsWithTheProcess) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SingleInstance held("PVKATO2010SAS", dir_);
        // The child reports through its exit status, because a failed expectation in a forked
        // process would not reach the parent's test result.
        _exit(held.Acquire() == Result::kFirst ? 0 : 1);  // no destructor runs
    }
    int status = 0;
    // Waiting for the child first makes sure that it has ended, and its hold on the lock with it,
    // before the next holder tries.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The dead holder left its socket behind; the next holder replaces it.
    ASSERT_TRUE(fs::exists(dir_ + "/PVKATO2010SAS.sock"));
    SingleInstance next("PVKATO2010SAS", dir_);
    EXPECT_EQ(next.Acquire(), Result::kFirst);
    EXPECT_GE(next.RequestFd(), 0);
}

TEST_F(InstanceFolder, RaiseRequestReachesTheHolder) {
    SingleInstance holder("PVMEET2011SAS", dir_);
    ASSERT_EQ(holder.Acquire(), Result::kFirst);
    EXPECT_FALSE(holder.TakeRaiseRequest(0));  // nothing waiting

    std::atomic<bool> answered{false};
    // AskToRaise blocks until it is answered or its time is up, so it runs on a second thread
    // while this one plays the holder. The flag is read after join, when the result has been
    // stored.
    std::thread later([&] { answered = SingleInstance::AskToRaise("PVMEET2011SAS", dir_, 20000); });
    bool raised = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!raised && std::chrono::steady_clock::now() < deadline) {
        raised = holder.TakeRaiseRequest(5000);
        // The pause keeps the loop from spinning when TakeRaiseRequest comes back without a
        // request before its own limit.
        if (!raised) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    later.join();
    EXPECT_TRUE(raised);
    EXPECT_TRUE(answered);
}

TEST_F(InstanceFolder, LaterStartWaitsForTheHolderToListen) {
    std::optional<SingleInstance> holder;
    std::atomic<bool> answered{false};
    // The request starts while neither lock nor socket exists. The pause below gives it time to
    // fail to connect, so it has to keep trying until the holder listens instead of giving up at
    // the first error.
    std::thread later([&] { answered = SingleInstance::AskToRaise("PVKATO2010SAS", dir_, 20000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder.emplace("PVKATO2010SAS", dir_);
    ASSERT_EQ(holder->Acquire(), Result::kFirst);
    bool raised = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!raised && std::chrono::steady_clock::now() < deadline) {
        raised = holder->TakeRaiseRequest(5000);
        if (!raised) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    later.join();
    EXPECT_TRUE(raised);
    EXPECT_TRUE(answered);
}

TEST_F(InstanceFolder, NoHolderMeansNoAnswer) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SingleInstance::AskToRaise("PVKATO2010SAS", dir_, 300));
    // The call has to use up its 300 ms before it gives up; the bound of 250 leaves some slack for
    // timing.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

// Connects, sends text and closes; the holder must neither raise nor hang.
void SendRaw(const std::string& path, const std::string& text) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the copied path stays NUL-terminated
    // even when it is cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (!text.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would end the
        // whole test program.
        ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
    }
    close(fd);
}

TEST_F(InstanceFolder, OtherRequestsAreRefused) {
    SingleInstance holder("PVKATO2010SAS", dir_);
    ASSERT_EQ(holder.Acquire(), Result::kFirst);
    // The rows are another word, "raise" without its line end, 100 bytes without a line end,
    // nothing at all, and a byte after the line end.
    for (const std::string& text :
         {std::string("quit\n"), std::string("raise"), std::string(100, 'x'), std::string(),
          std::string("raise\nx")}) {
        SCOPED_TRACE(text);
        // No second thread is needed: the kernel queues the connection and its bytes on the
        // listening socket, where they stay readable after the client has closed.
        SendRaw(holder.SocketPath(), text);
        EXPECT_FALSE(holder.TakeRaiseRequest(2000));
    }
}

TEST_F(InstanceFolder, SilentClientCostsTheHolderOnlyItsTimeLimit) {
    SingleInstance holder("PVKATO2010SAS", dir_);
    ASSERT_EQ(holder.Acquire(), Result::kFirst);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, holder.SocketPath().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    auto start = std::chrono::steady_clock::now();
    // The client is connected but sends nothing and stays open, so neither data nor end of stream
    // can end the wait; the 200 ms limit must. The bound of 10 seconds is wide to allow for a slow
    // machine.
    EXPECT_FALSE(holder.TakeRaiseRequest(200));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    close(fd);
}

TEST(InstanceNames, OnlyPlainFileNames) {
    for (const char* ok : {"PVKATO2010SAS", "PVIM2011", "a.b-c_d"})
        EXPECT_TRUE(ValidInstanceName(ok)) << ok;
    // A dot is refused at the start but accepted inside a name, as in a.b-c_d above.
    for (const char* bad : {"", ".hidden", "../x", "a/b", "a b", "nul\n"})
        EXPECT_FALSE(ValidInstanceName(bad)) << bad;
    EXPECT_FALSE(ValidInstanceName(std::string(kMaxInstanceNameLength + 1, 'a')));
    SingleInstance bad("../escape", "/tmp");
    // An invalid name reports kFailed, which callers can tell from kRunning.
    EXPECT_EQ(bad.Acquire(), Result::kFailed);
}

// Restores XDG_RUNTIME_DIR when a test ends.
class RuntimeDirEnvironment : public InstanceFolder {
protected:
    void SetUp() override {
        InstanceFolder::SetUp();
        const char* v = std::getenv("XDG_RUNTIME_DIR");
        // The value is copied because a later setenv may invalidate the pointer that getenv
        // returned.
        if (v) saved_ = v;
    }
    void TearDown() override {
        // An empty optional means the variable was not set, so it is removed again rather than
        // left behind as an empty string.
        if (saved_)
            setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        InstanceFolder::TearDown();
    }
    std::optional<std::string> saved_;
};

TEST_F(RuntimeDirEnvironment, RuntimeFolderOnlyWhenPrivate) {
    const std::string fallback = "/tmp/kato-" + std::to_string(geteuid());
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    chmod(dir_.c_str(), 0700);
    EXPECT_EQ(InstanceDir(), dir_);
    setenv("XDG_RUNTIME_DIR", (dir_ + "/").c_str(), 1);
    // The trailing slash is dropped, so both spellings lead to the same folder.
    EXPECT_EQ(InstanceDir(), dir_);

    chmod(dir_.c_str(), 0777);  // others could plant a lock or a socket there
    EXPECT_EQ(InstanceDir(), fallback);
    chmod(dir_.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
    EXPECT_EQ(InstanceDir(), fallback);
    setenv("XDG_RUNTIME_DIR", (dir_ + "/missing").c_str(), 1);
    EXPECT_EQ(InstanceDir(), fallback);
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(InstanceDir(), fallback);
    struct stat st {};
    // lstat does not follow links, so a symbolic link in the folder's place would fail the
    // directory check. The mask 077 covers the group's and others' permission bits.
    ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
}

}  // namespace
