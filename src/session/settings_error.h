#pragma once
// Raised when a setting from the environment cannot be used; what() says
// which setting and why, for the front end to show.

#include <stdexcept>

namespace qrv {

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace qrv
