#include "platform/ending/tlsexit.h"

#include <cstdint>
#include <dlfcn.h>

namespace km {

bool skipTlsCleanupAtExit()
{
    // The names Qt's TLS plug-in looks for; loading the library first changes nothing but the
    // order, as Qt's own load finds this copy. The handle is kept for the life of the process.
    static const bool told = [] {
        for (const char *name : {"libcrypto.so.3", "libcrypto.so.1.1"}) {
            void *library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (!library)
                continue;
            using InitCrypto = int (*)(std::uint64_t options, const void *settings);
            const auto init = reinterpret_cast<InitCrypto>(::dlsym(library, "OPENSSL_init_crypto"));
            // OPENSSL_INIT_NO_ATEXIT, a fixed value of OpenSSL's interface since 1.1.1b.
            constexpr std::uint64_t noExitHandler = 0x00080000;
            return init && init(noExitHandler, nullptr) == 1;
        }
        return false;
    }();
    return told;
}

} // namespace km
