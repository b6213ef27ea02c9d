// quorvane: the desktop client.
#include "app/instance_lock.h"
#include "gui/qrv_app.h"
#include "gui/dialog_functions.h"
#include "gui/icon_resources.h"
#include "gui/resource_ids.h"
#include "platform/allocator.h"
#include "session/data_folder.h"
#include "session/server_address.h"
#include "session/settings_error.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    qrv::ConfigureAllocator();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvane"));
    QApplication::setDesktopFileName(QStringLiteral("quorvane"));
    QApplication::setWindowIcon(qrv::LoadIconSet(qrv::res::kIconApp));
    // The program lives on in the tray while no window is shown.
    QApplication::setQuitOnLastWindowClosed(false);

    qrv::ClientSettings settings;
    try {
        settings.dataFolder = qrv::DataFolder();
        settings.server = qrv::ServerAddressFromEnvironment();
    } catch (const qrv::SettingsError& e) {
        qrv::TextMessageBox(nullptr, QString::fromUtf8(e.what()), qrv::res::kStrAppName, qrv::kWarningOk);
        return 2;
    }
    std::fprintf(stderr, "quorvane: data folder %s, server %s:%u\n", settings.dataFolder.c_str(),
                 settings.server.host.c_str(), unsigned(settings.server.port));
    // One client per data folder, desktop or command line: two processes
    // would overwrite each other's stores.
    qrv::InstanceLock lock(settings.dataFolder);
    if (!lock.Held()) {
        std::fprintf(stderr, "quorvane: %s\n", lock.Refusal().c_str());
        qrv::TextMessageBox(nullptr, QString::fromStdString(lock.Refusal()), qrv::res::kStrAppName, qrv::kWarningOk);
        return 3;
    }
    qrv::QrvApp quorvane(std::move(settings));
    return quorvane.Run();
}
