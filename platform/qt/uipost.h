// Messages posted to the user-interface thread: a window-message number, two numeric arguments
// and an owned payload, carried by one custom event type. Any thread may post; the receiver's
// thread handles the event in posting order. The event owns the payload: when the receiver is
// destroyed before the event is handled, Qt deletes the event and the payload with it.
#pragma once

#include <QEvent>
#include <cstdint>
#include <memory>
#include <utility>

class QObject;

// Base of every payload, so that the event can own any of them.
struct UiPayload {
    virtual ~UiPayload() = default;
};

template <class T>
struct UiValue : UiPayload {
    explicit UiValue(T v) : value(std::move(v)) {}
    T value;
};

class UiMessageEvent : public QEvent {
public:
    // The event type, registered once per process.
    static QEvent::Type EventType();

    UiMessageEvent(int id, intptr_t wparam, intptr_t lparam, std::unique_ptr<UiPayload> payload);

    int id() const { return id_; }
    intptr_t wparam() const { return wparam_; }
    intptr_t lparam() const { return lparam_; }
    UiPayload* payload() const { return payload_.get(); }
    // The payload when it holds a T, else null.
    template <class T>
    T* PayloadAs() const {
        auto* v = dynamic_cast<UiValue<T>*>(payload_.get());
        return v ? &v->value : nullptr;
    }
    std::unique_ptr<UiPayload> TakePayload() { return std::move(payload_); }

private:
    int id_;
    intptr_t wparam_;
    intptr_t lparam_;
    std::unique_ptr<UiPayload> payload_;
};

// Posts a message to receiver. The caller must keep receiver alive until the post returns (the
// owner of a worker thread stops it before destroying the receiver).
void PostToUi(QObject* receiver, int id, intptr_t wparam = 0, intptr_t lparam = 0,
              std::unique_ptr<UiPayload> payload = nullptr);

// A payload holding value: PostToUi(window, id, 0, 0, UiPayloadOf(std::string("text"))).
template <class T>
std::unique_ptr<UiPayload> UiPayloadOf(T value) {
    return std::make_unique<UiValue<T>>(std::move(value));
}
