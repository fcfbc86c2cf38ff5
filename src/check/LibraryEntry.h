#pragma once

#include <dlfcn.h>

namespace kestrova {

// Looks up the entry `name` of a library opened with dlopen into `entry` (a function pointer of the entry's
// type); false when the library has no such entry.
template <class F> bool ResolveEntry(void* library, const char* name, F& entry) {
    entry = reinterpret_cast<F>(dlsym(library, name));
    return entry != nullptr;
}

}  // namespace kestrova
