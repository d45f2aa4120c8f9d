// The board's SPI device: one SPI_IOC_MESSAGE ioctl of one transfer per exchange, with the
// device's configured mode, clock and word size.

#include "coprocessor/frame_device.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#if __has_include(<linux/spi/spidev.h>)
#include <linux/spi/spidev.h>
constexpr unsigned long SpiMessageOfOneTransfer = SPI_IOC_MESSAGE(1);
#else
// The kernel's spidev interface, for toolchains that lack its header.
struct spi_ioc_transfer {
    uint64_t tx_buf;
    uint64_t rx_buf;
    uint32_t len;
    uint32_t speed_hz;
    uint16_t delay_usecs;
    uint8_t bits_per_word;
    uint8_t cs_change;
    uint8_t tx_nbits;
    uint8_t rx_nbits;
    uint8_t word_delay_usecs;
    uint8_t pad;
};
constexpr unsigned long SpiMessageOfOneTransfer = 0x40206B00u;
#endif

namespace Private {

namespace {

static_assert(sizeof(spi_ioc_transfer) == 32, "spidev transfer layout");

class spidev_device final : public frame_device {
public:
    explicit spidev_device(int fd) : _fd(fd) {}
    ~spidev_device() override { ::close(_fd); }

    bool exchange(const unsigned char* out, unsigned char* in, std::size_t n) override {
        spi_ioc_transfer message;
        std::memset(&message, 0, sizeof message);
        message.tx_buf = reinterpret_cast<uintptr_t>(out);
        message.rx_buf = reinterpret_cast<uintptr_t>(in);
        message.len = static_cast<uint32_t>(n);
        return ::ioctl(_fd, SpiMessageOfOneTransfer, &message) >= 0;
    }

private:
    int _fd;
};

} // namespace

std::unique_ptr<frame_device> open_spidev(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<spidev_device>(fd);
}

} // namespace Private
