// Loaded into the player ahead of its libraries (LD_PRELOAD), for tst_artnetrun: once the
// player has been sent SIGUSR2, a request no compositor takes goes out on Qt's connection to
// its Wayland compositor, which then drops the player for a protocol error and runs on.
//
// Qt's connection is had as Qt makes it: this library's wl_display_connect stands in front of
// libwayland's, which Qt's Wayland plugin has loaded by then. The request asks the display for
// a registry under the display's own object id, which is taken: the compositor answers with an
// invalid-object error and hangs up, as it does for any request it cannot take.

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

struct wl_display;

namespace {

int trigger[2] = {-1, -1};
std::atomic<int> connection {-1};

void onTrigger(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(trigger[1], &byte, 1);
}

void *sendBadRequest(void *)
{
    char byte = 0;
    while (::read(trigger[0], &byte, 1) != 1) {
    }
    // wl_display (object 1) get_registry (opcode 0x1), 12 bytes, with new id 1.
    const uint32_t request[3] = {1, (12u << 16) | 1u, 1};
    [[maybe_unused]] const ssize_t sent = ::send(connection.load(), request, sizeof request, MSG_NOSIGNAL);
    return nullptr;
}

__attribute__((constructor)) void armTheTrigger()
{
    if (::pipe2(trigger, O_CLOEXEC) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = onTrigger;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR2, &action, nullptr);
}

} // namespace

extern "C" wl_display *wl_display_connect(const char *name)
{
    using Connect = wl_display *(*)(const char *);
    using GetFd = int (*)(wl_display *);
    void *library = ::dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
    const auto connect = library ? reinterpret_cast<Connect>(::dlsym(library, "wl_display_connect")) : nullptr;
    const auto fdOf = library ? reinterpret_cast<GetFd>(::dlsym(library, "wl_display_get_fd")) : nullptr;
    wl_display *display = connect ? connect(name) : nullptr;
    int expected = -1;
    if (display && fdOf && trigger[0] >= 0 && connection.compare_exchange_strong(expected, fdOf(display))) {
        pthread_t thread;
        if (::pthread_create(&thread, nullptr, sendBadRequest, nullptr) == 0)
            ::pthread_detach(thread);
    }
    return display;
}
