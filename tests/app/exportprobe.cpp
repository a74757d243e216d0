// Loaded into a program ahead of its libraries (LD_PRELOAD), for tst_playerrun: as the program
// starts, says on standard error whose exit, _exit and pthread_create the libraries it loads
// call, one line each: "export probe: NAME: the program's own", or the file that defines it.
// It looks the names up as those libraries bind them, in the program's global scope, where a
// definition that the program does not export is not seen.

#include <cstdio>
#include <dlfcn.h>
#include <initializer_list>
#include <link.h>

namespace {

__attribute__((constructor)) void sayWhoseEndsTheLibrariesCall()
{
    void *program = ::dlopen(nullptr, RTLD_LAZY);
    link_map *programMap = nullptr;
    if (!program || ::dlinfo(program, RTLD_DI_LINKMAP, &programMap) != 0) {
        std::fprintf(stderr, "export probe: the program cannot be seen\n");
        return;
    }
    for (const char *name : {"exit", "_exit", "pthread_create"}) {
        void *found = ::dlsym(RTLD_DEFAULT, name);
        Dl_info info {};
        link_map *owner = nullptr;
        if (!found || ::dladdr1(found, &info, reinterpret_cast<void **>(&owner), RTLD_DL_LINKMAP) == 0 || !owner)
            std::fprintf(stderr, "export probe: %s: nowhere\n", name);
        else
            std::fprintf(stderr, "export probe: %s: %s\n", name, owner == programMap ? "the program's own" : owner->l_name);
    }
}

} // namespace
