#pragma once
// QrvApp: the desktop client's application object. It holds one client
// object (which owns the four services), makes sure the installation has a
// client identifier before anything else runs, shows the Quick Start window
// for the whole life of the program and releases the services in reverse
// order when that window ends.
//
// Threads: UI thread only. The services' accessors of the client object are
// safe on any thread (the client's m_servicesLock).

#include "app/client.h"
#include "gui/work_windows.h"

#include <memory>

namespace qrv {

class SelectWorkDlg;

class QrvApp {
public:
    explicit QrvApp(ClientSettings settings, WorkWindows windows = DefaultWorkWindows());
    ~QrvApp();
    QrvApp(const QrvApp&) = delete;
    QrvApp& operator=(const QrvApp&) = delete;

    // Start-up up to the Quick Start window, which it shows. False when the
    // program must end: no client identifier could be had (after the
    // message), or the session thread could not be started.
    bool InitInstance();
    // Runs until the Quick Start window ends (Quit); returns at once when it
    // has ended already.
    void RunQuickStart();
    // Closes the Quick Start window and releases the services, session last.
    void ExitInstance();
    // The whole life of the program: the process's exit code.
    int Run();

    Client* GetClient() const { return m_client.get(); }
    SelectWorkDlg* MainWindow() const { return m_mainWindow.get(); }

private:
    ClientSettings m_settings;
    WorkWindows m_windows;
    std::unique_ptr<Client> m_client;
    std::unique_ptr<SelectWorkDlg> m_mainWindow;
    bool m_quickStartEnded = false;
};

}  // namespace qrv
