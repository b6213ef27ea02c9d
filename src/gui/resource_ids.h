#pragma once
// Numbers of the program's resources and messages: dialogs, controls, icons,
// strings, menu commands and the window messages that windows receive.
// They keep the numbers that the rest of the system uses for them.

#include <cstdint>

namespace qrv::res {

// Dialogs.
constexpr int kDialogAbout = 100;
constexpr int kDialogQuickStart = 102;
constexpr int kDialogCreateShare = 135;
constexpr int kDialogDownloads = 142;
constexpr int kDialogUploads = 146;
constexpr int kDialogDownloadingShare = 150;
constexpr int kDialogShareRegistered = 157;
constexpr int kDialogInitializeClient = 159;

// Standard buttons.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

// Controls of the Quick Start window.
constexpr int kCtlShareIdEdit = 1001;
constexpr int kCtlDownloadButton = 1008;
constexpr int kCtlUploadButton = 1009;
constexpr int kCtlCancelButton = 1011;
// Progress bar of the Initialize client dialog.
constexpr int kCtlInitProgress = 1033;

// Icons.
constexpr int kIconApp = 128;
constexpr int kIconUpload = 129;
constexpr int kIconDownload = 132;
constexpr int kIconClose = 134;
constexpr int kIconDownloadsRemove = 136;
constexpr int kIconShareAdd = 137;
constexpr int kIconTrayConnected = 138;
constexpr int kIconTrayOffline = 140;
constexpr int kIconTrayConnecting = 141;
constexpr int kIconPause = 144;
constexpr int kIconResume = 145;
constexpr int kIconUploadsRemove = 148;
constexpr int kIconShareRemove = 149;
constexpr int kIconShareAddDir = 151;
constexpr int kIconStateComplete = 152;
constexpr int kIconStateFailed = 153;  // also: a shared file that is missing
constexpr int kIconStateInProgress = 154;
constexpr int kIconStateNothingYet = 155;
constexpr int kIconStateNew = 156;  // also: a shared file that is present
constexpr int kIconStateProblem = 158;
constexpr int kIconStatePaused = 160;
constexpr int kIconDownloadsCreate = 161;
constexpr int kIconUploadsCreate = 162;
constexpr int kIconCancel = 163;

// Strings.
constexpr int kStrAboutMenu = 101;
constexpr int kStrInformation = 103;
constexpr int kStrError = 104;
constexpr int kStrRequestFailed = 105;
constexpr int kStrAppName = 106;
constexpr int kStrBadShareId = 107;
constexpr int kStrSelectDownloadFolder = 108;
constexpr int kStrClientInitFailed = 109;
constexpr int kStrFileName = 110;
constexpr int kStrLoadedColumn = 111;
constexpr int kStrLoaded = 112;
constexpr int kStrPercentFormat = 113;
constexpr int kStrShareColumn = 114;
constexpr int kStrProgressColumn = 115;
constexpr int kStrNoInfo = 116;
constexpr int kStrNoRegistrationServer = 117;
constexpr int kStrCannotRegister = 118;
constexpr int kStrCannotCreateUpload = 119;
constexpr int kStrCannotReadFile = 120;
constexpr int kStrSelectDirToAdd = 122;
constexpr int kStrMessageTitle = 123;
constexpr int kStrShareDownloaded = 124;
constexpr int kStrRegistrationPending = 125;
constexpr int kStrRegistrationTimeout = 126;
constexpr int kStrKeepsRunningNoTray = 127;

// Menus and accelerators.
constexpr int kMenuMain = 139;  // popups "Tray" and "ShareList"
constexpr int kAcceleratorsShareList = 164;

// Commands.
constexpr int kCmdAboutSystemMenu = 16;
constexpr int kCmdQuit = 32771;
constexpr int kCmdQuickWizard = 32772;
constexpr int kCmdUploads = 32773;
constexpr int kCmdDownloads = 32774;
constexpr int kCmdAbout = 32775;
constexpr int kCmdPaste = 32776;
constexpr int kCmdDelete = 32777;

// Window messages (WM_USER + n).
constexpr std::uint32_t kWmUser = 0x0400;
// Quick Start window.
constexpr std::uint32_t kMsgTrayNotify = kWmUser + 1;      // 1025
constexpr std::uint32_t kMsgSessionState = kWmUser + 2;    // 1026
constexpr std::uint32_t kMsgDownloadComplete = kWmUser + 3;  // 1027

}  // namespace qrv::res
