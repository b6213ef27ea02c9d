#pragma once
// Helpers for driving modal windows in GUI tests: a modal window runs its own
// event loop, so the test acts on it from a timer inside that loop.

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace qrv::test {

// Watches for one modal window; converts to true once its action has run.
// The watch ends when the object goes, so a watch never outlives its test.
struct ModalWatch {
    operator bool() const { return m_seen; }

    QTimer m_timer;
    bool m_seen = false;
    int m_pollsLeft = 0;
};

// Runs `action` once, on the UI thread, as soon as a modal window of type T
// is active (for example a message box opened by the code under test).
// Gives up after `timeoutMs`.
template <class T>
std::shared_ptr<ModalWatch> WhenModal(std::function<void(T*)> action, int timeoutMs = 20000)
{
    auto watch = std::make_shared<ModalWatch>();
    ModalWatch* w = watch.get();
    w->m_pollsLeft = timeoutMs / 10;
    QObject::connect(&w->m_timer, &QTimer::timeout, [w, action = std::move(action)] {
        if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
            w->m_timer.stop();
            w->m_seen = true;
            action(window);
            return;
        }
        if (--w->m_pollsLeft <= 0)
            w->m_timer.stop();
    });
    w->m_timer.start(10);
    return watch;
}

// Answers the next file dialog by typing `name` into its name field, the way
// a user would. The dialog lists folders in the background, so a selection
// made in its view may not have arrived when it is accepted (and accepting a
// selected folder may open it instead); the typed name is read at once.
inline std::shared_ptr<ModalWatch> WhenFileDialog(const QString& folder, const QString& name,
                                                  QString* title = nullptr, QFileDialog::FileMode* mode = nullptr)
{
    return WhenModal<QFileDialog>([folder, name, title, mode](QFileDialog* dialog) {
        if (title)
            *title = dialog->windowTitle();
        if (mode)
            *mode = dialog->fileMode();
        dialog->setDirectory(folder);
        if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            edit->setText(name);
        else
            dialog->selectFile(name);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        // A dialog that did not take the name would block the test for good;
        // close it so that the test fails on its checks instead.
        QTimer::singleShot(10000, [open = QPointer<QFileDialog>(dialog)] {
            if (open && open->isVisible())
                open->reject();
        });
    });
}

}  // namespace qrv::test
