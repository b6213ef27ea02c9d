/*
 * A fixed-size notice that shows the name of a newly registered upload in a read-only box the user
 * can copy from. The constructor builds every control, but the name is copied in from m_shareText
 * only when the notice is first shown, so the creator must set that field before running the
 * dialog. Two hidden marker labels mark a short form and a long form of the dialog.
 * FitDialogToMarker is called with the short marker's id on first show, and with the long marker's
 * id when "More help" is pressed.
 */
#include "gui/shares/share_registered_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <tuple>

#include "gui/dialog_functions.h"
#include "gui/dialog_units.h"
#include "gui/resource_ids.h"

namespace qrv {

// A custom window hint with only the title hint asks Qt for a title bar without the usual system
// buttons.
ShareRegisteredDlg::ShareRegisteredDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(QStringLiteral("Information"));
    const DialogUnits du(this);
    // Sizes are in dialog units and are converted to pixels by DialogUnits, so the layout follows
    // the font.
    setFixedSize(du.Size(204, 147));

    (new QLabel(QStringLiteral("The new upload has been registered."), this))->setGeometry(du.Rect(7, 7, 190, 8));
    auto* nameLabel = new QLabel(QStringLiteral("The upload name is:"), this);
    nameLabel->setGeometry(du.Rect(7, 17, 142, 8));

    m_shareEdit = new QLineEdit(this);
    SetControlId(m_shareEdit, kCtlShareText);
    m_shareEdit->setReadOnly(true);
    m_shareEdit->setGeometry(du.Rect(7, 27, 142, 14));
    nameLabel->setBuddy(m_shareEdit);

    m_moreHelp = new QPushButton(QStringLiteral("More help"), this);
    SetControlId(m_moreHelp, kCtlMoreHelp);
    // Without auto-default, Enter does not go to "More help" and stays with OK, the default
    // button.
    m_moreHelp->setAutoDefault(false);
    m_moreHelp->setGeometry(du.Rect(7, 47, 50, 14));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    SetControlId(ok, res::kIdOk);
    ok->setDefault(true);
    ok->setGeometry(du.Rect(99, 47, 50, 14));

    m_helpText =
        new QLabel(QStringLiteral("You can copy this name and send the others for downloading. Somebody need to "
                                  "receive this name and create the download with that (f.e. through 'Quick "
                                  "wizard')."),
                   this);
    m_helpText->setWordWrap(true);
    m_helpText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Its top, at 68, sits just below the short marker at 67 and above the long marker at 109.
    m_helpText->setGeometry(du.Rect(7, 68, 142, 34));

    // Hidden markers of the short and the long form.
    for (auto [id, text, y] : {std::tuple{kCtlMinMarker, "MinLabel", 67}, std::tuple{kCtlMaxMarker, "MaxLabel", 109}}) {
        auto* marker = new QLabel(QString::fromLatin1(text), this);
        SetControlId(marker, id);
        marker->setGeometry(du.Rect(156, y, 30, 8));
        // The markers are never shown; each carries only an id and a place for FitDialogToMarker.
        marker->hide();
    }

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_moreHelp, &QPushButton::clicked, this, &ShareRegisteredDlg::OnMoreHelp);
}

void ShareRegisteredDlg::showEvent(QShowEvent* event)
{
    // m_shareText is set between construction and running, so the text goes
    // in when the notice first shows.
    if (!m_initialised) {
        // The flag is set before OnInitDialog runs, so showing the notice again does not reset the
        // text.
        m_initialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void ShareRegisteredDlg::OnInitDialog()
{
    FitDialogToMarker(this, kCtlMinMarker);
    m_shareEdit->setText(m_shareText);
    // Cursor position 0 scrolls a long name back to its start.
    m_shareEdit->setCursorPosition(0);
}

void ShareRegisteredDlg::OnMoreHelp()
{
    FitDialogToMarker(this, kCtlMaxMarker);
    // Disabling the button makes the long form unfold only once.
    m_moreHelp->setEnabled(false);
}

}  // namespace qrv
