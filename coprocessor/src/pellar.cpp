// The co-processor link, compiled once per frame revision (PELLAR_FRAME_REVISION).

#include "coprocessor/pellar.hpp"

#include "coprocessor/register_map.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

#if PELLAR_FRAME_REVISION == 3
namespace frame = reg::rev3;
#elif PELLAR_FRAME_REVISION == 2
namespace frame = reg::rev2;
#else
#error "PELLAR_FRAME_REVISION must be 2 or 3"
#endif

static_assert(sizeof(spi_ioc_transfer) == 32, "spidev transfer layout");

constexpr useconds_t PauseAfterExchangeUs = 50;
// A simulator that stops answering must not freeze the caller.
constexpr time_t SocketTimeoutSeconds = 1;

bool isSocket(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

int connectSeqpacket(const char* path) {
    sockaddr_un address{};
    if (std::strlen(path) >= sizeof(address.sun_path)) return -1;
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    int sock = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    timeval timeout{SocketTimeoutSeconds, 0};
    if (::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0
        || ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0
        || ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

void reportDesync(const unsigned char* reply, uint32_t size) {
    std::string dump = " Error: DMA de-synchronized\n";
    char number[4];
    for (uint32_t i = 0; i < size; ++i) {
        std::snprintf(number, sizeof number, "%x", reply[i]);
        dump += number;
        dump += ' ';
    }
    dump += '\n';
    std::fputs(dump.c_str(), stderr);
}

} // namespace

Pellar* Pellar::instance() {
    static Pellar link;
    return &link;
}

namespace {

std::string devicePath() {
    static const std::string PELLAR_SPI_PATH = "/dev/spidev2.0";
    const char* override = std::getenv("PELLAR_SPI_DEVICE");
    return override && *override ? override : PELLAR_SPI_PATH;
}

// A simulator that went away may come back: the next exchange then reaches it on a new
// connection, moved onto the same descriptor number. Fails quietly while nobody listens.
void reconnectSeqpacket(int fd) {
    int fresh = connectSeqpacket(devicePath().c_str());
    if (fresh < 0) return;
    ::dup3(fresh, fd, O_CLOEXEC);
    ::close(fresh);
}

bool peerGone(int error) { return error == EPIPE || error == ECONNRESET || error == ENOTCONN; }

} // namespace

Pellar::Pellar()
    : bufferSize(frame::BufferSize),
      writeBuffer(new unsigned char[frame::BufferSize]()),
      readBuffer(new unsigned char[frame::BufferSize]()) {
    const std::string path = devicePath();
    socketDevice = isSocket(path.c_str());
    fd = socketDevice ? connectSeqpacket(path.c_str()) : ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd <= 0) {
        std::printf("Device not found: %s\n", path.c_str());
        std::fflush(stdout);
    }
}

Pellar::~Pellar() {
    if (fd > 0) ::close(fd);
}

bool Pellar::submitSocket(unsigned char* reply) {
    // Drop a late answer to an exchange that timed out, so replies stay paired with frames.
    unsigned char stale[1];
    while (::recv(fd, stale, sizeof stale, MSG_DONTWAIT | MSG_TRUNC) > 0) {
    }
    // A signal of the calling program must not cost the exchange: its reply would arrive
    // late and a read-modify-write would build on a zero reply.
    ssize_t sent;
    do {
        sent = ::send(fd, writeBuffer.get(), bufferSize, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        const int error = errno;
        if (peerGone(error)) reconnectSeqpacket(fd);
        errno = error;
        return false;
    }
    if (static_cast<uint32_t>(sent) != bufferSize) {
        errno = EMSGSIZE;
        return false;
    }
    ssize_t received;
    do {
        received = ::recv(fd, reply, bufferSize, MSG_TRUNC);
    } while (received < 0 && errno == EINTR);
    if (received < 0) return false;
    if (received == 0) {
        reconnectSeqpacket(fd);
        errno = ECONNRESET;
        return false;
    }
    if (static_cast<uint32_t>(received) != bufferSize) {
        errno = EMSGSIZE;
        return false;
    }
    return true;
}

bool Pellar::submit(unsigned char* reply) {
    if (socketDevice) return submitSocket(reply);
    spi_ioc_transfer message;
    std::memset(&message, 0, sizeof message);
    message.tx_buf = reinterpret_cast<uintptr_t>(writeBuffer.get());
    message.rx_buf = reinterpret_cast<uintptr_t>(reply);
    message.len = bufferSize;
    return ::ioctl(fd, SpiMessageOfOneTransfer, &message) >= 0;
}

bool Pellar::exchangeInto(unsigned char* reply) {
    if (fd <= 0) return false;
    if (!reply) reply = readBuffer.get();
#if PELLAR_FRAME_REVISION == 3
    std::lock_guard<std::mutex> hold(linkMutex);
#endif
    static uint8_t count = 0;
    writeBuffer[0] = reg::FrameStart;
    writeBuffer[1] = frame::Revision;
    writeBuffer[2] = ++count;
    writeBuffer[bufferSize - 1] = reg::FrameEnd;

    const bool submitted = submit(reply);
    const int error = errno;
#if PELLAR_FRAME_REVISION == 3
    ++updateCount;
#endif
    ::usleep(PauseAfterExchangeUs);

    if (reply[0] != reg::FrameStart) {
        reportDesync(reply, bufferSize);
        return false;
    }
    if (!submitted) {
        std::fprintf(stderr, "Error (SPI_IOC_MESSAGE): %s\n", std::strerror(error));
        return false;
    }
    return true;
}

void Pellar::clearFrame() {
    std::memset(writeBuffer.get(), 0, bufferSize);
    std::memset(readBuffer.get(), 0, bufferSize);
}

uint32_t Pellar::decode(const unsigned char* image, uint8_t address, int width) const {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | image[address + i];
    return value;
}

uint32_t Pellar::freshRead(uint8_t address, int width) {
    clearFrame();
    exchangeInto(nullptr); // a failed exchange decodes whatever the reply buffer holds
    return decode(readBuffer.get(), address, width);
}

void Pellar::writeBigEndian(uint8_t address, uint32_t value, int width) {
    if (address + width - 1 > frame::LastWritable) return;
    clearFrame();
    writeBuffer[3] = static_cast<unsigned char>(width);
    for (int i = 0; i < width; ++i) {
        const int shift = 8 * (width - 1 - i);
        writeBuffer[4 + 2 * i] = static_cast<unsigned char>(address + i);
        writeBuffer[5 + 2 * i] = static_cast<unsigned char>(value >> shift);
    }
    exchangeInto(nullptr);
}

bool Pellar::writeRegisters(const RegisterWrite* writes, size_t count) {
    constexpr size_t FrameOverhead = 5; // start, revision, sequence, count ... end
    if (count > (bufferSize - FrameOverhead) / 2) return false;
    for (size_t i = 0; i < count; ++i)
        if (writes[i].address > frame::LastWritable) return false;
    clearFrame();
    writeBuffer[3] = static_cast<unsigned char>(count);
    for (size_t i = 0; i < count; ++i) {
        writeBuffer[4 + 2 * i] = writes[i].address;
        writeBuffer[5 + 2 * i] = writes[i].value;
    }
    return exchangeInto(nullptr);
}

void Pellar::writeRegister8b(uint8_t address, uint8_t value) { writeBigEndian(address, value, 1); }
void Pellar::writeRegister16b(uint8_t address, uint16_t value) { writeBigEndian(address, value, 2); }
void Pellar::writeRegister32b(uint8_t address, uint32_t value) { writeBigEndian(address, value, 4); }

#if PELLAR_FRAME_REVISION == 3

bool Pellar::transfer(unsigned char* reply) { return exchangeInto(reply); }
void Pellar::clearBuffers() { clearFrame(); }

uint8_t Pellar::readRegister8b(uint8_t address, const unsigned char* image) {
    if (address > bufferSize - 1) return 0;
    return static_cast<uint8_t>(image ? decode(image, address, 1) : freshRead(address, 1));
}

uint16_t Pellar::readRegister16b(uint8_t address, const unsigned char* image) {
    if (address + 1u > bufferSize - 1) return 0;
    return static_cast<uint16_t>(image ? decode(image, address, 2) : freshRead(address, 2));
}

uint32_t Pellar::readRegister32b(uint8_t address, const unsigned char* image) {
    if (address + 3u > bufferSize - 1) return 0;
    return image ? decode(image, address, 4) : freshRead(address, 4);
}

uint32_t Pellar::getBufferSize() const { return bufferSize; }

bool Pellar::readToAltBuffer(unsigned char* buffer, uint32_t size) {
    if (size < bufferSize) {
        std::fprintf(stderr, "Error: readToAltBuffer has size%u and needed to be at least %u\n", size,
                     bufferSize);
        return false;
    }
    clearFrame();
    return exchangeInto(buffer);
}

uint32_t Pellar::getUpdateCount() const { return updateCount; }

uint16_t Pellar::getFirmwareVersion(const unsigned char* image) {
    return instance()->readRegister16b(reg::rev3::FirmwareVersion, image);
}

#else

bool Pellar::transfer() { return exchangeInto(nullptr); }
void Pellar::clear_buffers() { clearFrame(); }

uint8_t Pellar::readRegister8b(uint8_t address) {
    if (address > bufferSize - 1) return 0;
    return static_cast<uint8_t>(freshRead(address, 1));
}

uint16_t Pellar::readRegister16b(uint8_t address) {
    if (address + 1u > bufferSize - 1) return 0;
    return static_cast<uint16_t>(freshRead(address, 2));
}

uint32_t Pellar::readRegister32b(uint8_t address) {
    if (address + 3u > bufferSize - 1) return 0;
    return freshRead(address, 4);
}

#endif

} // namespace Private
