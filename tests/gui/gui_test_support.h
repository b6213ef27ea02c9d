#pragma once
// Helpers for driving modal windows in GUI tests: a modal window runs its own
// event loop, so the test acts on it from a timer inside that loop.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace qrv::test {

// Runs `action` once, on the UI thread, as soon as a modal window of type T
// is active (for example a message box opened by the code under test).
// Returns a flag that tells whether the action ran. Gives up after
// `timeoutMs`, leaving the flag false.
template <class T>
std::shared_ptr<bool> WhenModal(std::function<void(T*)> action, int timeoutMs = 20000)
{
    auto done = std::make_shared<bool>(false);
    auto* timer = new QTimer(qApp);
    auto left = std::make_shared<int>(timeoutMs / 10);
    QObject::connect(timer, &QTimer::timeout, [timer, done, left, action = std::move(action)] {
        if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            *done = true;
            action(window);
            return;
        }
        if (--*left <= 0) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
    return done;
}

}  // namespace qrv::test
