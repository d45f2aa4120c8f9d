/*
 * Finds a hardware address by asking the kernel through ioctl calls on a datagram socket that
 * serves only as a handle. macAddress() opens and closes the socket, scan() walks the interface
 * list and stops at the first entry takeInterface() accepts, and formatAddress() turns that answer
 * into heap text.
 */
#include "device/network_interface.hpp"

#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Private {

namespace {

// On true, request holds the hardware address. Flags and address share one union in ifreq, so the
// loopback test must come before the second ioctl overwrites the flags.
bool takeInterface(int sock, const ifreq& entry, ifreq& request) {
    std::printf("ifr_name: %s\n", entry.ifr_name);
    std::memset(&request, 0, sizeof request);
    std::memcpy(request.ifr_name, entry.ifr_name, IFNAMSIZ - 1);
    if (ioctl(sock, SIOCGIFFLAGS, &request) != 0) return false;
    if (request.ifr_flags & IFF_LOOPBACK) return false;
    return ioctl(sock, SIOCGIFHWADDR, &request) == 0;
}

char* formatAddress(const ifreq& request) {
    static const char Hex[] = "0123456789abcdef";
    char* text = new char[sizeof "01:23:45:67:89:ab"];
    char* out = text;
    for (int i = 0; i < 6; ++i) {
        const auto byte = static_cast<unsigned char>(request.ifr_hwaddr.sa_data[i]);
        if (i > 0) *out++ = ':';
        *out++ = Hex[byte >> 4];
        *out++ = Hex[byte & 0xF];
    }
    *out = '\0';
    return text;
}

char* scan(int sock) {
    char buffer[1024];
    ifconf list{};
    list.ifc_len = sizeof buffer;
    list.ifc_buf = buffer;
    if (ioctl(sock, SIOCGIFCONF, &list) != 0) return nullptr;
    // The kernel has set ifc_len to the bytes it filled in.
    const int count = list.ifc_len / static_cast<int>(sizeof(ifreq));
    for (int i = 0; i < count; ++i) {
        ifreq request;
        if (takeInterface(sock, list.ifc_req[i], request)) return formatAddress(request);
    }
    return nullptr;
}

} // namespace

char* NetworkInterface::macAddress(const char*) {
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) return nullptr;
    char* address = scan(sock);
    close(sock);
    return address;
}

} // namespace Private
