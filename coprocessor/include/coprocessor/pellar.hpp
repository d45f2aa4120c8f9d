#pragma once
// The process's one SPI link to the co-processor. Built from one source in two frame
// revisions: PELLAR_FRAME_REVISION 3 (the state daemon) or 2 (the robot library).
// The device is "/dev/spidev2.0" unless PELLAR_SPI_DEVICE names another path; when that
// path is a Unix SEQPACKET socket (the simulator), one exchange is one message each way.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#ifndef PELLAR_FRAME_REVISION
#error "PELLAR_FRAME_REVISION must be 2 or 3"
#endif

namespace Private {

// One (address, byte) write of a frame.
struct RegisterWrite {
    uint8_t address;
    uint8_t value;
};

class Pellar {
public:
    // Built on first use (thread-safe), destroyed at process exit.
    static Pellar* instance();
    virtual ~Pellar();
    Pellar(const Pellar&) = delete;
    Pellar& operator=(const Pellar&) = delete;

#if PELLAR_FRAME_REVISION == 3
    // One exchange of writeBuffer; the reply goes into `reply` (bufferSize bytes) or, when
    // null, into readBuffer. True when the exchange worked and the reply is in step.
    bool transfer(unsigned char* reply);
    void clearBuffers();
    // Decode from `image`, or with a null image from a fresh read-only exchange.
    uint8_t readRegister8b(uint8_t address, const unsigned char* image);
    uint16_t readRegister16b(uint8_t address, const unsigned char* image);
    uint32_t readRegister32b(uint8_t address, const unsigned char* image);
    uint32_t getBufferSize() const;
    bool readToAltBuffer(unsigned char* buffer, uint32_t size);
    uint32_t getUpdateCount() const;
    static uint16_t getFirmwareVersion(const unsigned char* image);
#else
    bool transfer();
    void clear_buffers();
    // Every read makes a fresh exchange.
    uint8_t readRegister8b(uint8_t address);
    uint16_t readRegister16b(uint8_t address);
    uint32_t readRegister32b(uint8_t address);
#endif
    // One exchange carrying the write; addresses past the last writable one send nothing.
    void writeRegister8b(uint8_t address, uint8_t value);
    void writeRegister16b(uint8_t address, uint16_t value);
    void writeRegister32b(uint8_t address, uint32_t value);
    // One exchange whose frame carries all `count` writes, which the co-processor applies
    // together. Sends nothing and fails when they do not fit one frame or an address is not
    // writable; otherwise the outcome of the exchange.
    bool writeRegisters(const RegisterWrite* writes, size_t count);

private:
    Pellar();
    // The exchange behind transfer(): header, one message, pause, sync and error report.
    bool exchangeInto(unsigned char* reply);
    // Moves one frame out and one reply in over the device; false with errno set.
    bool submit(unsigned char* reply);
    bool submitSocket(unsigned char* reply);
    uint32_t decode(const unsigned char* image, uint8_t address, int width) const;
    uint32_t freshRead(uint8_t address, int width);
    void writeBigEndian(uint8_t address, uint32_t value, int width);
    void clearFrame();

    int fd = -1;          // 0 or below: no device, every exchange fails at once
    bool socketDevice = false; // fd is a SEQPACKET connection rather than spidev
    uint32_t bufferSize;
    std::unique_ptr<unsigned char[]> writeBuffer;
    std::unique_ptr<unsigned char[]> readBuffer;
#if PELLAR_FRAME_REVISION == 3
    std::atomic<uint32_t> updateCount{0};
    std::mutex linkMutex; // held for one whole exchange
#endif
};

} // namespace Private
