#pragma once
// DownloadException: an unknown download or item, a file list that has not
// been received yet, or (inside the manager) a failed file-system step.
// Carries no data.

#include <exception>

namespace qrv {

class DownloadException : public std::exception {
public:
    const char* what() const noexcept override { return "download failure"; }
};

}  // namespace qrv
