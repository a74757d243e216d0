#pragma once
// A Wayland compositor that offers nothing, for the tests that need Qt's Wayland plugin
// connected to a compositor they can end as they choose. It answers every round trip
// (wl_display.sync) and lists no globals: Qt then makes a stand-in screen of its own and runs.
// Requests on other objects are read and let be; descriptors sent with them are closed.
//
// Its ends: hanging up on every client while its socket still takes connections, as a killed
// compositor does for a moment; or dropping only the clients that have spoken (Qt's, not a
// connection that never said a word), with a protocol error first or without a word.
//
// Threading: made, told and destroyed on the test's thread; its clients are served on a thread
// of its own.

#include "waylandwire.h"

#include <QByteArray>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace km::test {

class FakeCompositor {
public:
    enum class End : char { HangUpOnAll = 'h', DropWithError = 'e', DropWithoutAWord = 'd' };

    // Listens on path and serves; false when it cannot.
    bool listen(const QByteArray &path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (size_t(path.size()) >= sizeof address.sun_path || ::pipe2(m_wake, O_CLOEXEC) != 0)
            return false;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listener, 8) != 0)
            return false;
        m_thread = std::thread([this] { serve(); });
        return true;
    }

    void end(End how) { tell(char(how)); }

    // How many clients have spoken so far.
    int talkers() const { return m_talkers.load(); }

    ~FakeCompositor()
    {
        if (m_thread.joinable()) {
            tell('q');
            m_thread.join();
        }
        for (const int fd : {m_listener, m_wake[0], m_wake[1]})
            if (fd >= 0)
                ::close(fd);
    }

private:
    struct Client {
        QByteArray pending;
        bool spoke = false;
    };

    void tell(char command) { [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &command, 1); }

    void serve()
    {
        std::map<int, Client> clients;
        for (;;) {
            std::vector<pollfd> watched {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            for (const auto &[fd, client] : clients)
                watched.push_back({fd, POLLIN, 0});
            if (::poll(watched.data(), watched.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (watched[1].revents) {
                char command = 'q';
                if (::read(m_wake[0], &command, 1) != 1 || command == 'q')
                    break;
                for (auto it = clients.begin(); it != clients.end();) {
                    if (command != char(End::HangUpOnAll) && !it->second.spoke) {
                        ++it;
                        continue;
                    }
                    if (command == char(End::DropWithError))
                        send(it->first, wayland::error(1, 1, "invalid method"));
                    ::close(it->first);
                    it = clients.erase(it);
                }
            }
            if (watched[0].revents) {
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    clients[fd] = Client();
            }
            for (size_t i = 2; i < watched.size(); ++i) {
                if (!watched[i].revents || !clients.count(watched[i].fd))
                    continue;
                if (!readFrom(watched[i].fd, clients[watched[i].fd])) {
                    ::close(watched[i].fd);
                    clients.erase(watched[i].fd);
                }
            }
        }
        for (const auto &[fd, client] : clients)
            ::close(fd);
    }

    // False once the client has gone.
    bool readFrom(int fd, Client &client)
    {
        char bytes[4096];
        alignas(cmsghdr) char control[CMSG_SPACE(28 * sizeof(int))];
        iovec part {bytes, sizeof bytes};
        msghdr message {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
        for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int passed = -1;
                std::memcpy(&passed, CMSG_DATA(header) + i * sizeof(int), sizeof passed);
                ::close(passed);
            }
        }
        if (got <= 0)
            return got < 0 && (errno == EAGAIN || errno == EINTR);
        if (!client.spoke) {
            client.spoke = true;
            ++m_talkers;
        }
        client.pending.append(bytes, got);
        // Each request: its object, a word with its size above its opcode, its arguments.
        while (client.pending.size() >= 8) {
            quint32 object = 0;
            quint32 sizeAndOpcode = 0;
            std::memcpy(&object, client.pending.constData(), 4);
            std::memcpy(&sizeAndOpcode, client.pending.constData() + 4, 4);
            const int size = int(sizeAndOpcode >> 16);
            if (size < 8)
                return false;
            if (client.pending.size() < size)
                break;
            if (object == 1 && (sizeAndOpcode & 0xffff) == 0 && size >= 12) { // wl_display.sync
                quint32 callback = 0;
                std::memcpy(&callback, client.pending.constData() + 8, 4);
                send(fd, wayland::message(callback, 0, wayland::word(0)) + wayland::deleteId(callback));
            }
            client.pending.remove(0, size);
        }
        return true;
    }

    static void send(int fd, const QByteArray &bytes)
    {
        [[maybe_unused]] const ssize_t sent = ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    }

    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<int> m_talkers {0};
    std::thread m_thread;
};

} // namespace km::test
