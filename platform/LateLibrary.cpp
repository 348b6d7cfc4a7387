#include "platform/LateLibrary.h"

#include <dlfcn.h>

namespace plat {

bool CLateLibrary::Open(std::string* why) {
    std::call_once(once_, [this] {
        // Local: its symbols never stand in for another library's.
        handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* text = dlerror();
            error_ = text ? text : soname_;
        }
    });
    if (!handle_ && why)
        *why = error_;
    return handle_ != nullptr;
}

void* CLateLibrary::Function(const char* name) { return Open() ? dlsym(handle_, name) : nullptr; }

}  // namespace plat
