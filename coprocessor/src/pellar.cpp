// The co-processor link, compiled once per frame revision (PELLAR_FRAME_REVISION).

#include "coprocessor/pellar.hpp"

#include <vantel/log.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace Private {

namespace {

using frame = link_map;

constexpr useconds_t PauseAfterExchangeUs = 50;

// Each byte prints as a space and at most two hex digits, so with the terminating null it fills
// the 4 chars of `number` at most.
void reportDesync(const unsigned char* reply, uint32_t size) {
    std::string dump = "Error: DMA de-synchronized:";
    char number[4];
    for (uint32_t i = 0; i < size; ++i) {
        std::snprintf(number, sizeof number, " %x", reply[i]);
        dump += number;
    }
    vantel::log::error(dump);
}

// Builds the value most significant byte first: 0x01, 0x90 at `address` give 0x0190, which is 400.
// There is no range check here, so the caller must have made one.
uint32_t decode(const unsigned char* image, uint8_t address, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | image[address + i];
    return value;
}

// Opens the configured device for the process's link unless install() came first.
std::once_flag processDeviceChosen;
std::atomic<bool> configuredMissing{false};

} // namespace

Pellar& Pellar::processLink() {
    static Pellar link(nullptr);
    return link;
}

Pellar* Pellar::instance() {
    Pellar& link = processLink();
    // Threads racing for the first call wait here until the device is in place; later calls skip
    // the block.
    std::call_once(processDeviceChosen, [&link] {
        std::unique_ptr<frame_device> device = open_configured_device();
        configuredMissing = !device;
        link.setDevice(std::move(device));
    });
    return &link;
}

bool Pellar::configuredDeviceMissing() { return configuredMissing; }

void Pellar::install(std::unique_ptr<frame_device> device) {
    Pellar& link = processLink();
    // Uses up the flag with an empty call, so that a later instance() does not open the configured
    // device over the installed one.
    std::call_once(processDeviceChosen, [] {});
    configuredMissing = false;
    link.setDevice(std::move(device));
}

Pellar::Pellar(std::unique_ptr<frame_device> device)
    : _device(std::move(device)), _bufferSize(frame::BufferSize), _writeBuffer(new unsigned char[frame::BufferSize]()),
      _readBuffer(new unsigned char[frame::BufferSize]()) {}

Pellar::~Pellar() = default;

// Taking the link's mutex keeps the old device from being destroyed in the middle of an exchange.
void Pellar::setDevice(std::unique_ptr<frame_device> device) {
    std::lock_guard<std::mutex> hold(_mutex);
    _device = std::move(device);
}

// The caller must hold the mutex. This fills in only the first three bytes and the last one; the
// write count at byte 3 and the pairs after it go out as the caller left them.
bool Pellar::exchangeInto(unsigned char* reply) {
    if (!_device) return false;
    if (!reply) reply = _readBuffer.get();
    _writeBuffer[0] = reg::FrameStart;
    _writeBuffer[1] = frame::Revision;
    _writeBuffer[2] = ++_sequence;
    _writeBuffer[_bufferSize - 1] = reg::FrameEnd;

    const bool submitted = _device->exchange(_writeBuffer.get(), reply, _bufferSize);
    // Saved at once, because the pause and the logging below may overwrite errno.
    const int error = errno;
    ++_updateCount;
    ::usleep(PauseAfterExchangeUs);

    if (reply[0] != reg::FrameStart) {
        reportDesync(reply, _bufferSize);
        return false;
    }
    if (!submitted) {
        vantel::log::error(std::string("Error (SPI_IOC_MESSAGE): ") + std::strerror(error));
        return false;
    }
    return true;
}

// A zero count at byte 3 makes a frame without writes, and the zeroed reply keeps values of an
// earlier exchange from being decoded after a failed one.
void Pellar::clearFrame() {
    std::memset(_writeBuffer.get(), 0, _bufferSize);
    std::memset(_readBuffer.get(), 0, _bufferSize);
}

// Holds the link's mutex until the session ends. The mutex is not recursive, so code inside a
// session must not call the link's own locking methods.
Pellar::session::session(Pellar& link) : _link(link), _hold(link._mutex) {}

uint32_t Pellar::session::read(uint8_t address, int width, const unsigned char* image) {
    // The last byte must lie inside the image: with 88 bytes, 2 bytes at 86 pass, while 4 bytes at
    // 86 give 0 without an exchange.
    if (address + width - 1u > _link._bufferSize - 1) return 0;
    if (image) return decode(image, address, width);
    _link.clearFrame();
    _link.exchangeInto(nullptr); // a failed exchange decodes whatever the reply buffer holds
    return decode(_link._readBuffer.get(), address, width);
}

// Sends one address and value pair per byte, high byte first: 400 to address 70 in 2 bytes becomes
// count 2, then 70, 0x01, 71, 0x90.
void Pellar::session::write(uint8_t address, uint32_t value, int width) {
    if (address + width - 1 > frame::LastWritable) return;
    _link.clearFrame();
    _link._writeBuffer[3] = static_cast<unsigned char>(width);
    for (int i = 0; i < width; ++i) {
        const int shift = 8 * (width - 1 - i);
        _link._writeBuffer[4 + 2 * i] = static_cast<unsigned char>(address + i);
        _link._writeBuffer[5 + 2 * i] = static_cast<unsigned char>(value >> shift);
    }
    _link.exchangeInto(nullptr);
}

bool Pellar::session::write(const RegisterWrite* writes, size_t count) {
    constexpr size_t FrameOverhead = 5; // start, revision, sequence, count ... end
    // Each write takes two bytes, so an 88-byte frame holds (88 - 5) / 2 = 41 writes.
    if (count > (_link._bufferSize - FrameOverhead) / 2) return false;
    // Checked before the buffers are touched, so one bad address refuses the whole group and
    // nothing is sent.
    for (size_t i = 0; i < count; ++i)
        if (writes[i].address > frame::LastWritable) return false;
    _link.clearFrame();
    _link._writeBuffer[3] = static_cast<unsigned char>(count);
    for (size_t i = 0; i < count; ++i) {
        _link._writeBuffer[4 + 2 * i] = writes[i].address;
        _link._writeBuffer[5 + 2 * i] = writes[i].value;
    }
    return _link.exchangeInto(nullptr);
}

bool Pellar::writeRegisters(const RegisterWrite* writes, size_t count) { return session(*this).write(writes, count); }

// The temporary session lives to the end of the statement, so the lock covers the whole exchange.
void Pellar::writeRegister8b(uint8_t address, uint8_t value) { session(*this).write(address, value, 1); }
void Pellar::writeRegister16b(uint8_t address, uint16_t value) { session(*this).write(address, value, 2); }
void Pellar::writeRegister32b(uint8_t address, uint32_t value) { session(*this).write(address, value, 4); }

#if PELLAR_FRAME_REVISION == 3

// Sends the write buffer as it stands, so writes left from the previous frame go out again unless
// clearBuffers() ran first.
bool Pellar::transfer(unsigned char* reply) {
    session hold(*this);
    return exchangeInto(reply);
}

void Pellar::clearBuffers() {
    session hold(*this);
    clearFrame();
}

uint8_t Pellar::readRegister8b(uint8_t address, const unsigned char* image) {
    return static_cast<uint8_t>(session(*this).read(address, 1, image));
}

uint16_t Pellar::readRegister16b(uint8_t address, const unsigned char* image) {
    return static_cast<uint16_t>(session(*this).read(address, 2, image));
}

uint32_t Pellar::readRegister32b(uint8_t address, const unsigned char* image) {
    return session(*this).read(address, 4, image);
}

uint32_t Pellar::getBufferSize() const { return _bufferSize; }

// Only the link's own buffers are cleared, so after a false result `buffer` may still hold its old
// contents.
bool Pellar::readToAltBuffer(unsigned char* buffer, uint32_t size) {
    if (size < _bufferSize) {
        vantel::log::error("Error: readToAltBuffer has size" + std::to_string(size) + " and needed to be at least "
                           + std::to_string(_bufferSize));
        return false;
    }
    session hold(*this);
    clearFrame();
    return exchangeInto(buffer);
}

uint32_t Pellar::getUpdateCount() const { return _updateCount; }

// Goes through the process link even when an image is given, so a first call also opens the
// configured device.
uint16_t Pellar::getFirmwareVersion(const unsigned char* image) {
    return instance()->readRegister16b(reg::rev3::FirmwareVersion, image);
}

#else

bool Pellar::transfer() {
    session hold(*this);
    return exchangeInto(nullptr);
}

void Pellar::clear_buffers() {
    session hold(*this);
    clearFrame();
}

// Without an image parameter, each in-range read in this revision costs an exchange of its own.
uint8_t Pellar::readRegister8b(uint8_t address) { return static_cast<uint8_t>(session(*this).read(address, 1)); }
uint16_t Pellar::readRegister16b(uint8_t address) { return static_cast<uint16_t>(session(*this).read(address, 2)); }
uint32_t Pellar::readRegister32b(uint8_t address) { return session(*this).read(address, 4); }

#endif

} // namespace Private
