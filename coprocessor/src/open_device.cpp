// Which device a link opens.

#include "coprocessor/frame_device.hpp"

#include <vantel/log.hpp>

#include <sys/stat.h>

#include <cstdlib>

namespace Private {

namespace {

// A path that stat cannot examine counts as no socket, so open_device tries it as spidev. Symbolic
// links are followed to their target.
bool is_socket(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace

// An empty override counts like a null one, so setting PELLAR_SPI_DEVICE to nothing still selects
// the default path.
std::string device_path(const char* override) {
    static const std::string PELLAR_SPI_PATH = "/dev/spidev2.0";
    return override && *override ? override : PELLAR_SPI_PATH;
}

std::unique_ptr<frame_device> open_device(const std::string& path) {
    std::unique_ptr<frame_device> device = is_socket(path) ? open_seqpacket(path) : open_spidev(path);
    if (!device) vantel::log::error("Device not found: " + path);
    return device;
}

std::unique_ptr<frame_device> open_configured_device() {
    return open_device(device_path(std::getenv("PELLAR_SPI_DEVICE")));
}

} // namespace Private
