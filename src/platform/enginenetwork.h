#pragma once
// Keeps the web engine off the network. A show's stage app is a page from anyone; the engine
// that renders it is started in a user and network namespace of its own, where the only
// interface is a loopback that is down, so nothing the page does can reach a socket outside.
// Its command channel is a Unix socket with a path and its pictures are POSIX shared memory,
// both of which reach across network namespaces (an abstract socket would not).
//
// Threading: engineNetworkWall() may be called from any thread; it asks the kernel once per
// process. enterEngineNetworkNamespace() is for the child between fork and exec only.

#include <QString>

namespace km {

enum class EngineNetworkWall {
    OwnNamespace,     // the engine gets a network namespace with nothing but a down loopback
    ChromiumSwitches, // the kernel refused one: only the engine's own switches and script remain
};

// Which wall the engine gets on this machine. Answered by a child that tries to make the
// namespace, once; *why gets the kernel's reason when it refused.
EngineNetworkWall engineNetworkWall(QString *why = nullptr);

// In the forked child before exec: a new user namespace (the same user and group, mapped to
// themselves) and a new network namespace. Only calls that are safe after fork in a threaded
// process. False, with errno set, when the kernel refuses.
bool enterEngineNetworkNamespace() noexcept;

// The exit code of a child that could not enter the namespace after the kernel had allowed it.
constexpr int kEngineNoNamespaceExit = 121;

} // namespace km
