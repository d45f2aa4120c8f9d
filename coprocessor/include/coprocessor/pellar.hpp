#pragma once
// A link to the co-processor over one frame device. Built from one source in two frame
// revisions: PELLAR_FRAME_REVISION 3 (the state daemon) or 2 (the robot library).
// instance() is the process's link, over the device PELLAR_SPI_DEVICE names
// ("/dev/spidev2.0" by default) unless install() gave it another one first.
// Every operation may be called from any thread: each holds the link's lock while it
// builds its frame, exchanges it and decodes the reply.

#include "coprocessor/frame_device.hpp"
#include "coprocessor/register_map.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#ifndef PELLAR_FRAME_REVISION
#error "PELLAR_FRAME_REVISION must be 2 or 3"
#endif

namespace Private {

// The register map of the frame revision this link is built for.
#if PELLAR_FRAME_REVISION == 3
using link_map = reg::rev3;
#elif PELLAR_FRAME_REVISION == 2
using link_map = reg::rev2;
#else
#error "PELLAR_FRAME_REVISION must be 2 or 3"
#endif

// One (address, byte) write of a frame.
struct RegisterWrite {
    uint8_t address;
    uint8_t value;
};

class Pellar {
public:
    // The process's link, built on first use (thread-safe), destroyed at process exit.
    static Pellar* instance();
    // Puts `device` (null: none) under the process's link, which then never opens the
    // configured one. Tests and tools that bring their own device call it.
    static void install(std::unique_ptr<frame_device> device);
    // True when instance() tried the configured device and it did not open (and install()
    // has not put another one in its place since).
    static bool configuredDeviceMissing();

    // A link of its own over `device`; null makes every exchange fail at once.
    explicit Pellar(std::unique_ptr<frame_device> device);
    virtual ~Pellar();
    Pellar(const Pellar&) = delete;
    Pellar& operator=(const Pellar&) = delete;

    // Holds the link for a sequence of exchanges that no other thread may come between,
    // such as a read-modify-write. While a thread holds one it must use the link only
    // through it (the lock is not recursive).
    class session {
    public:
        explicit session(Pellar& link);
        // Decoded from `image`, or with a null image from a fresh read-only exchange.
        // Registers past the reply read 0 without an exchange.
        uint32_t read(uint8_t address, int width, const unsigned char* image = nullptr);
        // One exchange carrying the write; addresses past the last writable one send nothing.
        void write(uint8_t address, uint32_t value, int width);
        // One exchange carrying all the writes (see writeRegisters).
        bool write(const RegisterWrite* writes, size_t count);

    private:
        friend class Pellar;
        Pellar& _link;
        std::lock_guard<std::mutex> _hold;
    };

#if PELLAR_FRAME_REVISION == 3
    // One exchange of the current frame; the reply goes into `reply` (bufferSize bytes) or,
    // when null, into the link's own buffer. True when it worked and the reply is in step.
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
    static Pellar& processLink();
    void setDevice(std::unique_ptr<frame_device> device);
    // The exchange behind transfer(): header, one message, pause, sync and error report.
    // The caller holds _mutex.
    bool exchangeInto(unsigned char* reply);
    void clearFrame();

    std::mutex _mutex; // held from building a frame to decoding its reply
    std::unique_ptr<frame_device> _device;
    const uint32_t _bufferSize;
    std::unique_ptr<unsigned char[]> _writeBuffer;
    std::unique_ptr<unsigned char[]> _readBuffer;
    uint8_t _sequence = 0;
    std::atomic<uint32_t> _updateCount{0};
};

} // namespace Private
