#pragma once
// What the link exchanges its frames over: the board's spidev device, a Unix SEQPACKET
// socket (the simulator), or anything a test puts in their place.

#include <cstddef>
#include <memory>
#include <string>

namespace Private {

class frame_device {
public:
    virtual ~frame_device() = default;
    // Sends the n bytes of `out` and receives the n-byte reply into `in`, as one full-duplex
    // exchange. False with errno set when the exchange failed; `in` then holds whatever the
    // device left there. Called by one thread at a time (the link holds its lock).
    virtual bool exchange(const unsigned char* out, unsigned char* in, std::size_t n) = 0;
};

// The board's device unless `override` names another path (null or empty: the default).
std::string device_path(const char* override);

// spidev driven with the SPI_IOC_MESSAGE ioctl; null when `path` cannot be opened.
std::unique_ptr<frame_device> open_spidev(const std::string& path);

// One message each way per exchange. A reply that does not come within 1 s, or has another
// length, fails the exchange, and a late one is dropped before the next frame; a peer that
// went away fails the exchange and is connected again at the same path. Null when nobody
// listens at `path`.
std::unique_ptr<frame_device> open_seqpacket(const std::string& path);

// The SEQPACKET socket when `path` is a socket, else spidev. When neither opens, prints
// "Device not found: " and the path on standard output and returns null.
std::unique_ptr<frame_device> open_device(const std::string& path);

// open_device() of the path PELLAR_SPI_DEVICE names, read at this call.
std::unique_ptr<frame_device> open_configured_device();

} // namespace Private
