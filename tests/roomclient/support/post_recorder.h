// A parent window that records the messages its controls post to it.
#pragma once

#include <QCoreApplication>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "platform/qt/uipost.h"

struct PostedMessage {
    int id;
    intptr_t wparam;
    intptr_t lparam;
    bool operator==(const PostedMessage&) const = default;
};

class PostRecorder : public QWidget {
public:
    std::vector<PostedMessage> posted;

    // Delivers what is queued for this window and hands over what arrived.
    std::vector<PostedMessage> Take() {
        QCoreApplication::sendPostedEvents(this, UiMessageEvent::EventType());
        std::vector<PostedMessage> out;
        out.swap(posted);
        return out;
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() != UiMessageEvent::EventType()) return QWidget::event(e);
        auto& m = static_cast<UiMessageEvent&>(*e);
        posted.push_back({m.id(), m.wparam(), m.lparam()});
        return true;
    }
};
