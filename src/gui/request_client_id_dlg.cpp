/*
 * Polls for a client identifier on a timer. Each tick advances the progress bar, and the first
 * tick starts an identity session with the configuration that start-up passed in. Later ticks end
 * the dialog accepted once the session reports its initialisation, or rejected when the tick limit
 * is reached. The caller checks afterwards whether an identifier arrived.
 */
#include "gui/request_client_id_dlg.h"

#include "gui/dialog_functions.h"
#include "gui/dialog_units.h"
#include "gui/icon_resources.h"
#include "gui/resource_ids.h"
#include "gui/session_link.h"
#include "session/session_connect.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace qrv {

RequestClientIDDlg::RequestClientIDDlg(ServerAddress server, QWidget* parent, std::chrono::milliseconds tick)
    : QDialog(parent), m_server(std::move(server))
{
    setWindowTitle(QStringLiteral("Initialize client"));
    setWindowIcon(LoadIconSet(res::kIconApp));
    const DialogUnits du(this);
    setFixedSize(du.Size(316, 30));

    (new QLabel(QStringLiteral("Client performs initial operations:"), this))->setGeometry(du.Rect(7, 10, 120, 10));
    m_progress = new QProgressBar(this);
    SetControlId(m_progress, res::kCtlInitProgress);
    m_progress->setGeometry(du.Rect(130, 9, 120, 12));
    m_progress->setTextVisible(false);
    // The bar's maximum equals the tick limit, so the bar is full exactly when time runs out.
    m_progress->setRange(0, kTickLimit);
    m_progress->setValue(m_ticks);

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    SetControlId(cancel, res::kIdCancel);
    cancel->setGeometry(du.Rect(259, 8, 50, 14));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    m_timer.setInterval(tick);
    connect(&m_timer, &QTimer::timeout, this, &RequestClientIDDlg::OnTick);
    m_timer.start();
}

RequestClientIDDlg::~RequestClientIDDlg() = default;

void RequestClientIDDlg::SetConfiguration(std::shared_ptr<SessionConfiguration> config)
{
    m_config = std::move(config);
}

void RequestClientIDDlg::done(int result)
{
    m_timer.stop();
    QDialog::done(result);
}

void RequestClientIDDlg::OnTick()
{
    ++m_ticks;
    m_progress->setValue(m_ticks);
    if (!m_session) {
        try {
            m_session = StartIdentitySession(m_config, m_server);
        } catch (const SessionException&) {
            // No session thread: end as on the time limit; start-up finds no identifier.
            done(QDialog::Rejected);
            return;
        }
    }
    // With a limit of 180, ticks 1 to 179 check the session, and tick 180 rejects even if the
    // session became initialised on that same tick.
    if (m_ticks > kTickLimit - 1)
        done(QDialog::Rejected);
    else if (SessionInitialised(*m_session))
        done(QDialog::Accepted);
}

}  // namespace qrv
