// The whiteboard's room and link, as the tests set and record them.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "proto/codec.h"
#include "proto/whiteboard.h"
#include "roomclient/panels/whiteboard/whiteboardmodel.h"

// Whole operation bodies as another member's relay hands them over.
inline std::vector<uint8_t> DrawBody(proto::BoardDrawing drawing, uint32_t sender = 77) {
    // The drawing is taken by value and moved on, so a caller that passes a temporary pays for no
    // copy of its contents.
    return proto::ToBytes(proto::BoardOp{sender, proto::WhiteboardOperation::kDraw, std::move(drawing)});
}
inline std::vector<uint8_t> EditBody(proto::WhiteboardOperation op, uint32_t sender = 77) {
    // The braces leave the drawing empty; only the operation and its sender are set.
    return proto::ToBytes(proto::BoardOp{sender, op, {}});
}

class FakeBoardRoom : public BoardRoom {
public:
    bool HoldsWhiteboardRight() const override { return right; }
    bool TeacherPresent() const override { return teacher_present; }
    bool IsOwnTeacher() const override { return own_teacher; }
    void AddSystemLine(const std::string& utf8) override { lines.push_back(utf8); }

    // By default the own member may draw, without being the teacher and with no teacher present. A
    // test changes these fields to get other answers.
    bool right = true;
    bool teacher_present = false;
    bool own_teacher = false;
    std::vector<std::string> lines;
};

class RecordingBoardSender : public BoardSender {
public:
    bool SendBoardOp(std::span<const uint8_t> body) override {
        // The span does not own its bytes, so they are copied for reading after the call.
        sent.emplace_back(body.begin(), body.end());
        return true;
    }
    // The last body sent, decoded.
    proto::BoardOp Last() const {
        proto::BoardOp r;
        EXPECT_FALSE(sent.empty());
        // EXPECT_FALSE reports a failure but goes on, and back() on an empty vector is undefined;
        // a default operation is returned instead.
        if (!sent.empty()) {
            EXPECT_TRUE(proto::Decode(sent.back(), r));
        }
        return r;
    }
    std::vector<std::vector<uint8_t>> sent;
};
