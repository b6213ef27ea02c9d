#include "gui/work_windows.h"

#ifdef QRV_GUI_HAS_CLIENT
#include "gui/shares/create_share_dlg.h"
#include "gui/shares/uploads_dlg.h"
#include "gui/downloads/downloads_dlg.h"
#endif

namespace qrv {

WorkWindows DefaultWorkWindows()
{
    WorkWindows windows;
    // The share creation dialog, the Uploads window and the Downloads window
    // plug in here as they are built, e.g.
    //   windows.uploads = [](Client& c, QWidget* owner) { return new UploadsDlg(c); };
#ifdef QRV_GUI_HAS_CLIENT
    windows.createShare = [](Client& client, QWidget* owner) -> QDialog* { return new CreateShareDlg(client, owner); };
    windows.uploads = [](Client& client, QWidget* owner) -> QDialog* { return new UploadsDlg(client, owner); };
    windows.downloads = [](Client& client, QWidget* owner) -> QDialog* { return new DownloadsDlg(client, owner); };
#endif
    return windows;
}

}  // namespace qrv
