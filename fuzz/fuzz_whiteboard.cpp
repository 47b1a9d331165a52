// Whiteboard operations as other members send them: a body is either refused and changes
// nothing, or applied as exactly one change; nothing received is sent on; a decoded record
// encodes to a body that decodes to the same record.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "proto/codec.h"
#include "proto/whiteboard.h"
#include "roomclient/panels/whiteboard/whiteboardmodel.h"

namespace {

class Room : public BoardRoom {
public:
    bool HoldsWhiteboardRight() const override { return true; }
    bool TeacherPresent() const override { return false; }
    bool IsOwnTeacher() const override { return false; }
    void AddSystemLine(const std::string&) override {}
};

class Sender : public BoardSender {
public:
    bool SendBoardOp(std::span<const uint8_t>) override {
        std::abort();  // a received operation is never sent on
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> body(data, size);

    proto::BoardOp record;
    const bool decoded = proto::Decode(body, record);
    if (decoded) {
        std::vector<uint8_t> again = proto::ToBytes(record);
        if (again.empty() || again.size() > size) std::abort();
        proto::BoardOp back;
        if (!proto::Decode(again, back)) std::abort();
        // A face field without its terminator is sent again cut to its 23 bytes.
        if (auto* text = std::get_if<proto::BoardText>(&record.drawing))
            if (text->face.size() == proto::kBoardFaceField) text->face.pop_back();
        if (!(back == record)) std::abort();
    }

    Room room;
    Sender out;
    WhiteboardModel model(room, out);
    const uint8_t one_point[] = {0, 0, 0, 0, 0, 1, 1, 0, 5, 0, 5, 0};
    if (!model.Apply(one_point) || model.Shapes().size() != 1) std::abort();

    int changes = 0;
    model.on_change = [&changes](BoardChange) { ++changes; };
    if (model.Apply(body) != decoded) std::abort();
    if (changes != (decoded ? 1 : 0)) std::abort();
    if (!decoded && model.Shapes().size() != 1) std::abort();
    return 0;
}
