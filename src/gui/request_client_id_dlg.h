#pragma once
// RequestClientIDDlg: the Initialize client dialog (dialog 159) that start-up
// shows while it asks the server for a client identifier. On its first tick
// it starts a session service of its own, which connects and asks for an
// identifier; it ends when that service's initialisation event is signalled
// (identifier assigned, or the connection failed) or after 180 ticks of
// 300 ms. Whether an identifier came is start-up's question, not its own.
//
// Threads: UI thread only. It blocks the window only while the session
// service is being constructed on the first tick; afterwards it polls.

#include "session/server_address.h"

#include <QDialog>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>

class QProgressBar;

namespace qrv {

class SessionConfiguration;
class SessionConnect;

class RequestClientIDDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kTickLimit = 180;

    // tick: the timer's period (shorter only in tests).
    explicit RequestClientIDDlg(ServerAddress server, QWidget* parent = nullptr,
                                std::chrono::milliseconds tick = std::chrono::milliseconds(300));
    ~RequestClientIDDlg() override;

    // Called by start-up before the dialog runs.
    void SetConfiguration(std::shared_ptr<SessionConfiguration> config);

    bool HasSession() const { return m_session != nullptr; }
    int Ticks() const { return m_ticks; }
    QProgressBar* Progress() const { return m_progress; }

    // Stops the timer with the dialog, so that nothing ticks after it ended.
    void done(int result) override;

private:
    void OnTick();

    QProgressBar* m_progress = nullptr;
    std::int16_t m_ticks = 0;
    QTimer m_timer;
    std::shared_ptr<SessionConnect> m_session;
    std::shared_ptr<SessionConfiguration> m_config;
    ServerAddress m_server;
};

}  // namespace qrv
