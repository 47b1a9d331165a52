// The directory protocol's client side: the login request, the reply handlers and the lists
// of departments, users and meetings they keep for the main window. Replies are handled on the
// link's thread; whatever a window must do is posted to it through the poster, which a window
// layer turns into events on the user-interface thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "dirclient/core/dirrecords.h"
#include "dirclient/core/dirsession.h"
#include "proto/directory.h"

namespace dirclient {

// Ids of the posted messages.
enum DirWindowMessage : uint32_t {
    WM_DEPART_EVENT = 0x415,
    WM_USER_EVENT = 0x416,
    WM_MEETING_EVENT = 0x417,
    WM_MEETING_USER_EVENT = 0x418,
    WM_PASSWORD_RESULT = 0x420,
    WM_LOGIN_RESULT = 0x464,
    WM_REGISTER_RESULT = 0x46f,
    // Ours: the main window hides its administration button (a role other than 1).
    WM_HIDE_ADMIN = 0x4f0,
};

// wParam codes of the three list messages.
enum DirListEvent : uint32_t {
    kListAdded = 1,
    kListChanged = 2,
    kListComplete = 3,
    kListDeleted = 4,
    kListEmptied = 7,  // a list reply with the error flag: the list was emptied
};

// wParam codes of WM_LOGIN_RESULT beyond the login results 0 to 5.
constexpr uint32_t kLoginTimedOut = 6;
constexpr uint32_t kRegisterResult = 7;

enum class DirWindow { kMain, kLogin, kPassword };

struct DirNotice {
    DirWindow window = DirWindow::kMain;
    uint32_t message = 0;
    uint32_t wparam = 0;
    int64_t lparam = 0;
};

// Called on the link's thread; must only queue.
using DirPoster = std::function<void(const DirNotice&)>;

// The administration console's reply intake, while a console is open.
class DirConsoleIntake {
public:
    virtual void OnConsoleReply(uint16_t type, const uint8_t* body, uint32_t length) = 0;

protected:
    ~DirConsoleIntake() = default;
};

// What the login window hands to SendDirLogin.
struct LoginInfo {
    std::string user_name;  // UTF-8
    std::string password;   // UTF-8, the typed text; unused with kDirLoginSavedDigest
    proto::DirDigest saved_digest{};
    uint32_t flags = proto::kDirLoginWindow;  // the login window's DirLoginFlags
    uint32_t last_word = 0;
};

// The values of a successful login, kept for the process.
struct LoginValues {
    uint32_t user_id = 0;
    uint32_t company_id = 0;
    uint32_t depart_id = 0;
    uint32_t role = 0;
    std::string display_name;  // UTF-8
};

class DirService : private ReplySink {
public:
    explicit DirService(DirPoster poster, SessionOptions options = {});
    ~DirService();
    DirService(const DirService&) = delete;
    DirService& operator=(const DirService&) = delete;

    DirSession& session() { return session_; }
    DirLists& lists() { return lists_; }

    // Texts to and from the wire code page.
    std::string ToWire(std::string_view utf8) const;
    std::string FromWire(std::string_view wire, size_t field_width) const;

    // The windows the handlers post to while they are open (user-interface thread).
    void SetLoginWindowOpen(bool open) { login_open_.store(open); }
    void SetPasswordWindowOpen(bool open) { password_open_.store(open); }
    // Publishes or withdraws the console (null); replies are handed to it under its lock, so a
    // console withdrawn here gets no further reply.
    void SetConsole(DirConsoleIntake* console);

    // Sends the login request; true when the link accepted it.
    bool SendDirLogin(const LoginInfo& info);
    // Sends any request record as its type wants it (encrypted or not); true when accepted.
    template <class R>
    bool Send(const R& record) {
        return session_.Send(record) == 1;
    }

    LoginValues login() const;

    // The handlers (DispatchReply's targets), also for tests and fuzzers that skip the link.
    void OnReply(uint16_t type, uint8_t* body, uint32_t length) override;
    void OnLinkEvent(uint32_t connection_id) override;

private:
    void Post(DirWindow window, uint32_t message, uint32_t wparam, int64_t lparam);
    // Hands the reply to the console when one is open.
    void ToConsole(uint16_t type, const uint8_t* body, uint32_t length);
    uint32_t CompanyId() const;

    void HandleLoginReply(std::span<const uint8_t> body);
    void HandleLoginDone();
    void HandleUserRecord(std::span<const uint8_t> body);
    void HandleDepartRecord(std::span<const uint8_t> body);
    void HandleMeetingRecord(std::span<const uint8_t> body);
    void HandleChangeReply(uint16_t type, std::span<const uint8_t> body);
    void HandleRegisterCompanyReply(std::span<const uint8_t> body);
    void HandleChangePasswordReply(std::span<const uint8_t> body);

    DirPoster poster_;
    DirSession session_;
    DirLists lists_;
    std::atomic<bool> login_open_{false};
    std::atomic<bool> password_open_{false};
    std::mutex console_lock_;  // ConsoleLock: taken before any list's lock
    DirConsoleIntake* console_ = nullptr;
    mutable std::mutex login_lock_;
    LoginValues login_;
};

}  // namespace dirclient
