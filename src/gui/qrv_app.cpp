/*
 * Runs the client's life in order. InitInstance builds the Client, gets an identifier through
 * RequestClientIDDlg when there is none, starts the services and shows SelectWorkDlg.
 * RunQuickStart then waits in a local event loop until that window finishes. ExitInstance destroys
 * the window before it stops the services; called again from the destructor, it does nothing more,
 * because both pointers are already empty.
 */
#include "gui/qrv_app.h"

#include "gui/dialog_functions.h"
#include "gui/request_client_id_dlg.h"
#include "gui/resource_ids.h"
#include "gui/select_work_dlg.h"
#include "session/session_connect.h"

#include <QEventLoop>

namespace qrv {

QrvApp::QrvApp(ClientSettings settings, WorkWindows windows)
    : m_settings(std::move(settings)), m_windows(std::move(windows))
{
}

QrvApp::~QrvApp()
{
    ExitInstance();
}

bool QrvApp::InitInstance()
{
    // Reads the configuration "client" at once.
    m_client = std::make_unique<Client>(m_settings);
    if (!m_client->HasIdentity()) {
        auto dialog = std::make_unique<RequestClientIDDlg>(m_settings.server);
        dialog->SetConfiguration(m_client->Configuration());
        dialog->exec();
        if (!m_client->HasIdentity()) {
            StringMessageBox(nullptr, res::kStrClientInitFailed, res::kStrAppName, kWarningOk);
            dialog.reset();
            m_client.reset();
            return false;
        }
        // Its own session service goes with it, before the program's own starts.
        dialog.reset();
    }
    try {
        m_client->StartServices();
    } catch (const SessionException&) {
        m_client->StopServices();
        return false;
    }
    m_mainWindow = std::make_unique<SelectWorkDlg>(*m_client, m_windows);
    // The flag lets RunQuickStart return at once when the window finished before its loop was
    // entered, since a finished signal that was already emitted would never reach that loop.
    QObject::connect(m_mainWindow.get(), &QDialog::finished, [this] { m_quickStartEnded = true; });
    m_mainWindow->show();
    return true;
}

void QrvApp::RunQuickStart()
{
    if (!m_mainWindow || m_quickStartEnded)
        return;
    QEventLoop loop;
    QObject::connect(m_mainWindow.get(), &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

void QrvApp::ExitInstance()
{
    m_mainWindow.reset();
    if (m_client)
        m_client->StopServices();
    m_client.reset();
}

int QrvApp::Run()
{
    if (!InitInstance()) {
        ExitInstance();
        return 1;
    }
    RunQuickStart();
    ExitInstance();
    return 0;
}

}  // namespace qrv
