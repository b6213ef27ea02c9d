#pragma once
// ItemFile: the open descriptor of one target file while it is written.
// Move-only; closing is idempotent and happens at destruction. Used under
// the download manager's lock only.

#include <unistd.h>
#include <utility>

namespace qrv {

class ItemFile {
public:
    ItemFile() = default;
    explicit ItemFile(int fd) : m_fd(fd) {}
    ~ItemFile() { Close(); }
    ItemFile(ItemFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    ItemFile& operator=(ItemFile&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ItemFile(const ItemFile&) = delete;
    ItemFile& operator=(const ItemFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Descriptor() const { return m_fd; }
    void Close()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

private:
    int m_fd = -1;
};

}  // namespace qrv
