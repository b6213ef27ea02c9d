#pragma once
// Posted window messages for Qt windows. A window registers, with
// qrv::WindowRegistry, a poster that posts a WindowMessageEvent to itself;
// services post numbered messages to its handle from any thread and the
// window receives them on the UI thread as that event. The window holds the
// registration as its last-declared member, so it is unregistered before the
// window object goes (after which a post fails quietly, and events already
// queued are discarded with the object).

#include "platform/window_handle.h"

#include <QEvent>

class QObject;

namespace qrv {

class WindowMessageEvent : public QEvent {
public:
    static QEvent::Type EventType();
    explicit WindowMessageEvent(const WindowMessage& message) : QEvent(EventType()), m_message(message) {}
    const WindowMessage& Message() const { return m_message; }

private:
    WindowMessage m_message;
};

// A poster that queues the message for `target`'s thread. Safe to call on
// any thread while `target` exists; it never blocks.
WindowPoster MakeWindowPoster(QObject* target);

}  // namespace qrv
