#include "platform/ending/lastresortdark.h"

#include "platform/ending/signalchain.h"
#include "platform/ending/threadsignalstack.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace km {

namespace {

constexpr int kMaxDatagram = 530; // an ArtDmx header and 512 slots

// A slot is written on the main thread while no reader may use it (Writing), then published
// (Ready); a signal handler reads only Ready slots.
enum SlotState : int { Empty, Writing, Ready };

struct Slot {
    std::atomic<int> state {Empty};
    sockaddr_in to {};
    int length = 0;
    char bytes[kMaxDatagram] {};
};

Slot darkSlots[kLastResortSlots];
// Made once and never closed, so its number cannot come to mean another file.
std::atomic<int> darkSocket {-1};

// How far the one sending of the dark set has come.
enum DarkStage : int { NotSent, Sending, Repeated };
std::atomic<int> darkStage {NotSent};

const int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction before[NSIG];

int socketForDark()
{
    int fd = darkSocket.load();
    if (fd >= 0)
        return fd;
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
    darkSocket.store(fd);
    return fd;
}

// Only what a signal handler may call: sendto and nanosleep.
void sendKeptDatagrams()
{
    const int fd = darkSocket.load();
    if (fd < 0)
        return;
    for (Slot &kept : darkSlots) {
        if (kept.state.load() != Ready)
            continue;
        ::sendto(fd, kept.bytes, size_t(kept.length), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr *>(&kept.to), sizeof kept.to);
    }
}

constexpr int kWaitStepMs = 5;

void pauseMs(int ms)
{
    timespec left {ms / 1000, long(ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void onFatalSignal(int signal, siginfo_t *info, void *context)
{
    sendLastResortDark();
    passSignalOn(before[signal], signal, info, context);
}

} // namespace

int keepLastResortDatagram(int slot, quint32 ipv4, quint16 port, const QByteArray &datagram)
{
    if (datagram.size() > kMaxDatagram || socketForDark() < 0)
        return -1;
    if (slot < 0 || slot >= kLastResortSlots) {
        slot = -1;
        for (int i = 0; i < kLastResortSlots && slot < 0; ++i) {
            if (darkSlots[i].state.load() == Empty)
                slot = i;
        }
        if (slot < 0)
            return -1;
    }
    Slot &kept = darkSlots[slot];
    kept.state.store(Writing);
    kept.to = {};
    kept.to.sin_family = AF_INET;
    kept.to.sin_port = htons(port);
    kept.to.sin_addr.s_addr = htonl(ipv4);
    kept.length = int(datagram.size());
    std::memcpy(kept.bytes, datagram.constData(), size_t(datagram.size()));
    kept.state.store(Ready);
    return slot;
}

void dropLastResortDatagram(int slot)
{
    if (slot >= 0 && slot < kLastResortSlots)
        darkSlots[slot].state.store(Empty);
}

void sendLastResortDark()
{
    const int savedErrno = errno; // a handler leaves the interrupted code's errno as it was
    int stage = NotSent;
    if (darkStage.compare_exchange_strong(stage, Sending)) {
        sendKeptDatagrams();
        pauseMs(kLastResortRepeatMs);
        sendKeptDatagrams();
        darkStage.store(Repeated);
    } else {
        // Another caller is at it, or was. Whoever called this one may end the process as soon
        // as it returns, so it returns once the repeat is out.
        int waitedMs = 0;
        while (darkStage.load() != Repeated && waitedMs < kLastResortWaitMs) {
            pauseMs(kWaitStepMs);
            waitedMs += kWaitStepMs;
        }
        // The first caller has not finished (it may be this very thread, interrupted by a
        // second signal while at it): the set goes out from here instead, after a pause no
        // shorter than its own.
        if (darkStage.load() != Repeated)
            sendKeptDatagrams();
    }
    errno = savedErrno;
}

bool lastResortDarkSent() { return darkStage.load(std::memory_order_relaxed) != NotSent; }

void darkenOnFatalSignals()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // A stack that has run over still leaves the main thread room for the handler; the
    // threads the program starts get theirs as they start.
    giveThisThreadASignalStack();
    for (const int signal : fatalSignals)
        chainHandler(signal, onFatalSignal, &before[signal]);
}

} // namespace km
