/*
 * Serves the panels' requests in two forms: typed calls, and numbered commands that Command
 * decodes into those same typed calls. Session and link are references and can be asked at any
 * time, while the flows and the panel hooks may be absent and are checked on each call. A command
 * passes Served first, then the check of its argument, then the typed method, whose result becomes
 * 1 or 0. View changes that teacher control can forbid all meet in ChangeView.
 */
#include "roomclient/room/roomcommands.h"

#include "proto/locallink.h"
#include "proto/values.h"
#include "roomclient/room/roomflows.h"
#include "roomclient/room/roomlink.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/room/roomsession.h"

namespace {

// Hands out a copy instead of the session's own node, so a caller holds no pointer into the member
// list. A null node becomes an empty optional.
std::optional<UserNode> Copy(const UserNode* node) {
    if (!node) return std::nullopt;
    return *node;
}

}  // namespace

// ---- the view: the flows send the teacher's changes on and apply them

bool RoomCommands::ChangeView(proto::ViewKind kind, int32_t value) {
    // Comes before the teacher control check, so without flows even a member who would be refused
    // gets true.
    if (!flows_) return true;
    // Teacher control: a member who is not the teacher keeps the teacher's view.
    if (session_.TeacherControlOn() && !session_.IsOwnTeacher()) return false;
    flows_->ChangeView(kind, value);
    return true;
}

bool RoomCommands::SetLayoutMode(int32_t mode) {
    return ChangeView(proto::ViewKind::kLayout, mode);
}

bool RoomCommands::ShowChatStrip(bool shown) {
    return ChangeView(proto::ViewKind::kChatStrip, shown ? 1 : 0);
}

bool RoomCommands::SetViewPage(int32_t page) {
    return ChangeView(proto::ViewKind::kViewPage, page);
}

bool RoomCommands::SetFullScreen(bool on) {
    return ChangeView(proto::ViewKind::kFullScreen, on ? 1 : 0);
}

// The two columns and the status strip go straight to the flows and skip ChangeView, so teacher
// control does not hold them back.
void RoomCommands::ShowLeftColumn(bool shown) {
    if (flows_) flows_->ShowStrip(ViewStrip::kLeftColumn, shown);
}

void RoomCommands::ShowRightColumn(bool shown) {
    if (flows_) flows_->ShowStrip(ViewStrip::kRightColumn, shown);
}

void RoomCommands::ShowStatusStrip(bool shown) {
    if (flows_) flows_->ShowStrip(ViewStrip::kStatusStrip, shown);
}

void RoomCommands::ResendViewState() {
    if (flows_) flows_->ResendViewState();
}

void RoomCommands::RefreshTexts() {
    if (flows_) flows_->RefreshTexts();
}

// ---- the link

bool RoomCommands::LinkUp() const {
    return link_.Connected();
}

// ---- the flows' media, devices, hand and video cells

bool RoomCommands::ToggleMic(std::optional<int32_t> device) {
    if (!flows_) return true;
    // The argument of value_or is worked out even when a device is given, so flows_ must have been
    // checked before this line.
    return flows_->ToggleMic(device.value_or(flows_->Devices().record));
}

bool RoomCommands::ToggleCamera(std::optional<int32_t> device) {
    if (!flows_) return true;
    return flows_->ToggleCamera(device.value_or(flows_->Devices().camera));
}

// True also when no flows are set, so the answer shows an open microphone only while they are
// there. CameraOn follows the same rule.
bool RoomCommands::MicOpen() const {
    return !flows_ || flows_->MicOpen();
}

bool RoomCommands::CameraOn() const {
    return !flows_ || flows_->CameraOn();
}

bool RoomCommands::DeviceSetting(DeviceOp op, uint32_t kind, int32_t& value) {
    // Without flows the result is true but value keeps what the caller put in.
    return !flows_ || flows_->DeviceSetting(op, kind, value);
}

bool RoomCommands::ApplyToSpeak() {
    return !flows_ || flows_->ApplyToSpeak();
}

bool RoomCommands::AttachUserVideo(uint32_t op, uint32_t user_id, const proto::MemberInfo* info) {
    return !flows_ || flows_->AttachUserVideo(op, user_id, info);
}

// ---- the session's members and rights

std::optional<UserNode> RoomCommands::FindMemberById(uint32_t user_id) const {
    return Copy(session_.FindMemberById(user_id));
}

std::optional<UserNode> RoomCommands::FindMemberByName(std::string_view name) const {
    return Copy(session_.FindMemberByName(name));
}

bool RoomCommands::IsOwnTeacher() const {
    return session_.IsOwnTeacher();
}

bool RoomCommands::OwnHoldsAny(uint32_t rights_mask) const {
    return session_.OwnHoldsAny(rights_mask);
}

bool RoomCommands::TeacherPresent() const {
    return session_.TeacherPresent();
}

// ---- the panels' own services

void RoomCommands::AddSystemMessage(std::string_view text) {
    if (hooks_.add_system_message) hooks_.add_system_message(text);
}

bool RoomCommands::AppendChatText(std::string_view header, uint32_t header_colour,
                                  std::string_view coded_text, const ChatFormat& format) {
    // A missing hook counts as success; otherwise the hook's own result is passed on.
    return !hooks_.append_chat_text ||
           hooks_.append_chat_text(header, header_colour, coded_text, format);
}

bool RoomCommands::SoundsOff() const {
    return !hooks_.sounds_off || hooks_.sounds_off();
}

// ---- the panel interface by code

bool RoomCommands::Served(int32_t code) const {
    // Decides whether a code has an owner at the moment. Session and link codes have one at all
    // times, three codes depend on their hook, and the rest of the range needs the flows. A new
    // command served by the session, the link or a hook needs its own case here, or it goes
    // unanswered while no flows are set.
    switch (code) {
        case cmd::kLinkUp:
        case cmd::kFindMemberById:
        case cmd::kFindMemberByName:
        case cmd::kOwnTeacher:
        case cmd::kOwnRights:
        case cmd::kTeacherPresent:
            return true;
        case cmd::kSystemLine:
            return static_cast<bool>(hooks_.add_system_message);
        case cmd::kAppendChat:
            return static_cast<bool>(hooks_.append_chat_text);
        case cmd::kSoundsOff:
            return static_cast<bool>(hooks_.sounds_off);
        default:
            return code >= 1 && code <= kCommandCount && flows_;
    }
}

int32_t RoomCommands::Command(int32_t code, void* arg, int32_t size) {
    // Runs before the argument is looked at: a microphone command without flows answers 1 even
    // with a null argument, and a request structure is then left unwritten.
    if (!Served(code)) return 1;
    switch (code) {
        case cmd::kLayoutMode: {
            int32_t mode;
            // The && keeps mode from being used when the read failed, since it has no value then.
            return ReadCommandArgument(arg, size, mode) && SetLayoutMode(mode) ? 1 : 0;
        }
        case cmd::kChatStrip: {
            uint8_t shown;
            // The flag is a single byte, and any value but 0 means shown: 1 and 2 act alike.
            return ReadCommandArgument(arg, size, shown) && ShowChatStrip(shown != 0) ? 1 : 0;
        }
        case cmd::kLeftColumn:
        case cmd::kRightColumn:
        case cmd::kStatusStrip: {
            uint8_t shown;
            if (!ReadCommandArgument(arg, size, shown)) return 0;
            if (code == cmd::kLeftColumn)
                ShowLeftColumn(shown != 0);
            else if (code == cmd::kRightColumn)
                ShowRightColumn(shown != 0);
            else
                ShowStatusStrip(shown != 0);
            // These three have no result of their own, so a readable argument is enough for 1.
            return 1;
        }
        case cmd::kLinkUp:
            return LinkUp() ? 1 : 0;
        case cmd::kViewPage: {
            int32_t page;
            return ReadCommandArgument(arg, size, page) && SetViewPage(page) ? 1 : 0;
        }
        case cmd::kToggleMic:
        case cmd::kToggleCamera: {
            // Without an argument (or with a short one): the device of the settings.
            std::optional<int32_t> device;
            // A failed read is no error here, unlike in the other commands. The optional keeps
            // device 0 apart from no device given.
            if (int32_t given; ReadCommandArgument(arg, size, given)) device = given;
            const bool done = code == cmd::kToggleMic ? ToggleMic(device) : ToggleCamera(device);
            return done ? 1 : 0;
        }
        case cmd::kSystemLine: {
            if (!arg) return 0;
            // Without a size the text runs to its NUL, as far as a system line can go.
            const char* text = static_cast<const char*>(arg);
            // A size of 0 or less counts as no size. With a size, the text still ends at an
            // earlier NUL: 5 bytes holding "ab", a NUL and "cd" give "ab".
            const size_t cap = size > 0 ? static_cast<size_t>(size) : kMaxSystemLine + 1;
            AddSystemMessage(std::string_view(text, strnlen(text, cap)));
            return 1;
        }
        case cmd::kFullScreen: {
            uint8_t on;
            return ReadCommandArgument(arg, size, on) && SetFullScreen(on != 0) ? 1 : 0;
        }
        case cmd::kMicOpen:
            return MicOpen() ? 1 : 0;
        case cmd::kCameraOn:
            return CameraOn() ? 1 : 0;
        case cmd::kDeviceSetting: {
            if (!arg || size < static_cast<int32_t>(sizeof(DeviceRequest))) return 0;
            // Used in place and not copied, because DeviceSetting takes value by reference and a
            // result has to reach the caller's structure.
            auto* request = static_cast<DeviceRequest*>(arg);
            // Only 1 reads a setting; any other number is taken as a set.
            const DeviceOp op = request->op == 1 ? DeviceOp::kGet : DeviceOp::kSet;
            return DeviceSetting(op, request->kind, request->value) ? 1 : 0;
        }
        case cmd::kFindMemberById: {
            if (!arg || size < static_cast<int32_t>(sizeof(FindMemberRequest))) return 0;
            auto* request = static_cast<FindMemberRequest*>(arg);
            std::optional<UserNode> node = FindMemberById(request->user_id);
            // The answer goes into the request: the command returns 1 for an unknown member too,
            // so callers must look at found. The node is then overwritten with an empty one, so
            // that no earlier result stays behind.
            request->found = node.has_value();
            request->node = node ? std::move(*node) : UserNode{};
            return 1;
        }
        case cmd::kFindMemberByName: {
            if (!arg || size < static_cast<int32_t>(sizeof(FindMemberByNameRequest))) return 0;
            auto* request = static_cast<FindMemberByNameRequest*>(arg);
            std::optional<UserNode> node;
            // A null name is treated as a member not found, not as a bad argument.
            if (request->name) node = FindMemberByName(request->name);
            request->found = node.has_value();
            request->node = node ? std::move(*node) : UserNode{};
            return 1;
        }
        case cmd::kSoundsOff:
            return SoundsOff() ? 1 : 0;
        case cmd::kOwnTeacher:
            return IsOwnTeacher() ? 1 : 0;
        case cmd::kApplyToSpeak:
            return ApplyToSpeak() ? 1 : 0;
        case cmd::kAttachVideo: {
            // The structure is copied, but info still points at the caller's data, which must stay
            // valid during the call.
            VideoRequest request;
            if (!ReadCommandArgument(arg, size, request)) return 0;
            return AttachUserVideo(request.op, request.user_id, request.info) ? 1 : 0;
        }
        case cmd::kOwnRights: {
            uint32_t mask;
            if (!ReadCommandArgument(arg, size, mask)) return 0;
            return OwnHoldsAny(mask) ? 1 : 0;
        }
        case cmd::kAppendChat: {
            if (!arg || size < static_cast<int32_t>(sizeof(AppendChatEntry))) return 0;
            const auto& entry = *static_cast<const AppendChatEntry*>(arg);
            // A length of exactly kChatMaxText is accepted. An empty text may come with a null
            // pointer, a longer one may not.
            if (entry.length > proto::kChatMaxText || (entry.length > 0 && !entry.text)) return 0;
            // The header is read to its NUL or for at most kMaxChatHeader + 1 characters, so one
            // that is too long arrives one character over the limit. A null header becomes an
            // empty one.
            const std::string_view header =
                entry.header ? std::string_view(entry.header, strnlen(entry.header, kMaxChatHeader + 1))
                             : std::string_view();
            // The coded text is taken by its length alone, so NUL bytes inside it do not cut it
            // short.
            const std::string_view coded =
                entry.length > 0
                    ? std::string_view(reinterpret_cast<const char*>(entry.text), entry.length)
                    : std::string_view();
            return AppendChatText(header, entry.header_colour, coded, entry.format) ? 1 : 0;
        }
        case cmd::kTeacherPresent:
            return TeacherPresent() ? 1 : 0;
        case cmd::kResendView:
            ResendViewState();
            return 1;
        case cmd::kRefreshTexts:
            RefreshTexts();
            return 1;
        default:
            // Reached by a code in the range that has an owner but no case above; it answers 1
            // like a code that is not served.
            return 1;
    }
}

bool RoomCommands::SendPacket(PacketBuffer* buffer, uint16_t type) {
    // Packets go straight to the link, so sending does not depend on the flows being set.
    return link_.SendPacket(buffer, type);
}

PacketBuffer* RoomCommands::GetSendBuffer(uint32_t size, uint8_t** body) {
    return link_.GetSendBuffer(size, body);
}

PacketBuffer* RoomCommands::GetSendBuffer(uint32_t size) {
    // The null tells the link that the caller does not want the body's address.
    return link_.GetSendBuffer(size, nullptr);
}
