// The registration window's logic without widgets: the checks in their order, the request with
// each text cut to its field at a character boundary, and the answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "proto/directory.h"

namespace dirclient {

// The eight boxes, UTF-8.
struct RegFields {
    std::string admin, pwd, pwd2, orgname, phone, addr, contact, email;
};

class RegModel {
public:
    using WireText = std::function<std::string(const std::string&)>;
    using Sender = std::function<bool(const proto::RegisterCompanyRequest&)>;

    RegModel(WireText to_wire, Sender sender)
        : to_wire_(std::move(to_wire)), sender_(std::move(sender)) {}

    // The first failing check's message key, or null.
    const char* Check(const RegFields& f) const;
    // The request as it goes out: wire texts, each cut to its field (the password is never cut:
    // Check refuses a longer one).
    proto::RegisterCompanyRequest Build(const RegFields& f) const;
    // btn_regClick: null when sent (the window waits; a failed send shows nothing either),
    // else the message key.
    const char* Register(const RegFields& f);

    struct Answer {
        const char* message_key;
        bool registered;  // the window closes
    };
    static Answer OnResult(uint32_t result);

    size_t sent_count() const { return sent_; }

private:
    // The longest start of a UTF-8 text whose wire form fits `bytes`.
    std::string CutToWire(const std::string& utf8, size_t bytes) const;

    WireText to_wire_;
    Sender sender_;
    size_t sent_ = 0;
};

}  // namespace dirclient
