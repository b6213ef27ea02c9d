#pragma once

#include <exception>

namespace qrv {

// Raised when the session service has no session thread.
class SessionException : public std::exception {
public:
    const char* what() const noexcept override { return "the session service has no session thread"; }
};

}  // namespace qrv
