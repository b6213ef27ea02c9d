#pragma once
// The windows that the Quick Start window opens and that other parts of the
// desktop client provide: the share creation dialog (Upload button), the
// Uploads window and the Downloads window (tray menu). A factory that is not
// set leaves its command without effect. UI thread only.

#include <QDialog>

#include <functional>

namespace qrv {

class Client;

// Makes a window for `client`; `owner` is the Quick Start window.
using WorkWindowFactory = std::function<QDialog*(Client& client, QWidget* owner)>;

struct WorkWindows {
    WorkWindowFactory createShare;  // CreateShareDlg, run modally, then deleted
    WorkWindowFactory uploads;      // UploadsDlg, one at a time
    WorkWindowFactory downloads;    // DownloadsDlg, one at a time
};

// The program's own windows.
WorkWindows DefaultWorkWindows();

}  // namespace qrv
