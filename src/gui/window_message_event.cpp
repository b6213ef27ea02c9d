#include "gui/window_message_event.h"

#include <QCoreApplication>

namespace qrv {

QEvent::Type WindowMessageEvent::EventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

WindowPoster MakeWindowPoster(QObject* target)
{
    // The registry guarantees that the poster is not called after the window
    // has unregistered, so the raw pointer stays valid whenever it runs.
    return [target](const WindowMessage& message) {
        QCoreApplication::postEvent(target, new WindowMessageEvent(message));
    };
}

}  // namespace qrv
