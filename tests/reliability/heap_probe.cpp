// Preloaded into a daemon under test (LD_PRELOAD) to tell how much heap it really holds.
// glibc keeps freed pages of a fragmented heap resident, so resident memory alone cannot
// tell a leak from the allocator's high-water mark. A thread of this library waits for the
// file $HEAP_PROBE_REQUEST to appear; it then returns every free page to the system
// (malloc_trim), writes "in_use BYTES" to $HEAP_PROBE_REPLY and removes the request.
// Changes nothing else in the process; does nothing when the variables are not set.

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void answer_requests(std::string request, std::string reply) {
    for (;;) {
        if (::access(request.c_str(), F_OK) == 0) {
            ::malloc_trim(0);
            const struct mallinfo2 info = ::mallinfo2();
            const std::string partial = reply + ".part";
            if (FILE* out = std::fopen(partial.c_str(), "w")) {
                std::fprintf(out, "in_use %zu\n", info.uordblks + info.hblkhd);
                std::fclose(out);
                std::rename(partial.c_str(), reply.c_str());
            }
            ::unlink(request.c_str());
        }
        ::usleep(20000);
    }
}

__attribute__((constructor)) void start_probe() {
    const char* request = std::getenv("HEAP_PROBE_REQUEST");
    const char* reply = std::getenv("HEAP_PROBE_REPLY");
    if (request == nullptr || reply == nullptr) return;
    std::thread(answer_requests, std::string(request), std::string(reply)).detach();
}

} // namespace
