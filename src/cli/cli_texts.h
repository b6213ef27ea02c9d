#pragma once
// The texts that the command-line client shares with the desktop client's
// string table, word for word, so that both front ends say the same thing.

namespace qrv::CliTexts {

inline constexpr const char* kRequestFailed = "Request to server has been failed.";
inline constexpr const char* kNoRegistrationServer =
    "Can't connect to registration server. Check the internet connection";
inline constexpr const char* kCantRegister = "Can't register new share. Try it later, please.";
inline constexpr const char* kCantCreateUpload = "Can't create the upload. Try to re-registrate it.";
inline constexpr const char* kCantReceiveFileInfo =
    "Can't receive information about file '%s'. Check the existance, availability etc.";
inline constexpr const char* kNoRegistrationAnswer = "Server hasn't response for registration.";
inline constexpr const char* kWrongShareId = "Need to enter correct share identifier.";
inline constexpr const char* kClientInitFailed = "Client can't be initialized. Check the internet connection.";
inline constexpr const char* kShareDownloaded = "Share '%s' has been downloaded.";

}  // namespace qrv::CliTexts
