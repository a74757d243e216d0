#pragma once
// What this build's web engine pack is called: the platform word its "pack.json" carries and
// the file name of the engine program inside it. The player's pack check and every sentence
// that names them take them from here; the build writes the same word into "pack.json"
// (cmake/MakeEnginePack.cmake, from the system and processor CMake builds for), and the
// tests run the player on the pack the build laid out, so the two cannot drift apart unseen.

namespace km {

#if defined(_WIN32)
#define KM_ENGINE_SYSTEM "windows"
#elif defined(__APPLE__)
#define KM_ENGINE_SYSTEM "darwin"
#else
#define KM_ENGINE_SYSTEM "linux"
#endif

#if defined(__x86_64__) || defined(_M_X64)
#define KM_ENGINE_PROCESSOR "x86_64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define KM_ENGINE_PROCESSOR "aarch64"
#elif defined(__arm__)
#define KM_ENGINE_PROCESSOR "armv7l"
#else
#define KM_ENGINE_PROCESSOR "unknown"
#endif

inline constexpr char kEnginePlatform[] = KM_ENGINE_SYSTEM "-" KM_ENGINE_PROCESSOR;

#if defined(_WIN32)
inline constexpr char kEngineProgram[] = "kelmarra-web.exe";
#else
inline constexpr char kEngineProgram[] = "kelmarra-web";
#endif

#undef KM_ENGINE_SYSTEM
#undef KM_ENGINE_PROCESSOR

} // namespace km
