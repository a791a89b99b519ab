// libdbus-1, loaded at run time: the program links nothing of D-Bus, and a machine without
// libdbus-1.so.3 (or a session with no assistive technology) never loads it. The types and
// constants come from the library's own header; the functions are pointers filled by dlopen.
#pragma once

#include <dbus/dbus.h>

namespace plat::atspi {

#define LAUNCHER_DBUS_FUNCTIONS(X)                                                                  \
  X(dbus_connection_open_private) X(dbus_connection_close) X(dbus_connection_unref)                  \
  X(dbus_connection_set_exit_on_disconnect) X(dbus_connection_set_watch_functions)                   \
  X(dbus_connection_set_timeout_functions) X(dbus_connection_dispatch)                               \
  X(dbus_connection_get_dispatch_status) X(dbus_connection_add_filter) X(dbus_connection_send)       \
  X(dbus_connection_remove_filter)                                                                  \
  X(dbus_connection_send_with_reply) X(dbus_connection_get_is_connected)                             \
  X(dbus_watch_get_unix_fd) X(dbus_watch_get_flags) X(dbus_watch_get_enabled) X(dbus_watch_handle)   \
  X(dbus_timeout_get_interval) X(dbus_timeout_get_enabled) X(dbus_timeout_handle)                    \
  X(dbus_pending_call_set_notify) X(dbus_pending_call_steal_reply) X(dbus_pending_call_unref)        \
  X(dbus_pending_call_cancel)                                                                       \
  X(dbus_message_new_method_call) X(dbus_message_new_method_return) X(dbus_message_new_error)        \
  X(dbus_message_new_signal) X(dbus_message_unref) X(dbus_message_get_type) X(dbus_message_get_path) \
  X(dbus_message_get_interface) X(dbus_message_get_member) X(dbus_message_get_signature)             \
  X(dbus_message_get_no_reply) X(dbus_message_set_auto_start) X(dbus_message_set_no_reply)           \
  X(dbus_message_is_signal) X(dbus_message_get_error_name)                                          \
  X(dbus_message_iter_init) X(dbus_message_iter_init_append) X(dbus_message_iter_get_arg_type)       \
  X(dbus_message_iter_get_basic) X(dbus_message_iter_next) X(dbus_message_iter_recurse)              \
  X(dbus_message_iter_open_container) X(dbus_message_iter_close_container)                           \
  X(dbus_message_iter_append_basic) X(dbus_error_init) X(dbus_error_free)

struct DBusLibrary {
#define LAUNCHER_DBUS_POINTER(name) decltype(&::name) name = nullptr;
  LAUNCHER_DBUS_FUNCTIONS(LAUNCHER_DBUS_POINTER)
#undef LAUNCHER_DBUS_POINTER
};

// The library, loaded on the first call; nullptr when it cannot be loaded or lacks a function.
// Never unloaded.
const DBusLibrary* LoadDBusLibrary();

}  // namespace plat::atspi
