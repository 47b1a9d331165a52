/*
 * Packs a message and its payload into a custom Qt event and queues it for the receiver's thread.
 */
#include "platform/qt/uipost.h"

#include <QCoreApplication>

QEvent::Type UiMessageEvent::EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

UiMessageEvent::UiMessageEvent(int id, intptr_t wparam, intptr_t lparam,
                               std::unique_ptr<UiPayload> payload)
    : QEvent(EventType()),
      id_(id),
      wparam_(wparam),
      lparam_(lparam),
      payload_(std::move(payload)) {}

void PostToUi(QObject* receiver, int id, intptr_t wparam, intptr_t lparam,
              std::unique_ptr<UiPayload> payload) {
    // Returning here destroys the payload with the parameter; otherwise it moves into the event,
    // which Qt's queue then owns.
    if (!receiver) return;
    QCoreApplication::postEvent(receiver,
                                new UiMessageEvent(id, wparam, lparam, std::move(payload)));
}
