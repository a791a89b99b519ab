// libdbus-1 through dlopen: see dbus_library.h.
#include "atspi/dbus_library.h"

#include <dlfcn.h>

namespace plat::atspi {

const DBusLibrary* LoadDBusLibrary() {
  static const DBusLibrary* const loaded = []() -> const DBusLibrary* {
    // The soname every desktop's libdbus-1 has had since 2006.
    void* handle = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    static DBusLibrary lib;
#define LAUNCHER_DBUS_RESOLVE(name)                                          \
  lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));     \
  if (!lib.name) return nullptr;
    LAUNCHER_DBUS_FUNCTIONS(LAUNCHER_DBUS_RESOLVE)
#undef LAUNCHER_DBUS_RESOLVE
    return &lib;
  }();
  return loaded;
}

}  // namespace plat::atspi
