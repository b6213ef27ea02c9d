#include "gui/work_windows.h"

namespace qrv {

WorkWindows DefaultWorkWindows()
{
    WorkWindows windows;
    // The share creation dialog, the Uploads window and the Downloads window
    // plug in here as they are built, e.g.
    //   windows.uploads = [](Client& c, QWidget* owner) { return new UploadsDlg(c); };
    return windows;
}

}  // namespace qrv
