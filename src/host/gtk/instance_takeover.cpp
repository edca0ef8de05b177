#include "host/gtk/instance_takeover.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "host/app/process_program.h"
#include "host/app/system_folders.h"

namespace host::gtk {
namespace {

constexpr int kBusCallTimeoutMs = 5000;

// Through the system calls: the C library's header lacks C linkage for C++ here.
int open_process(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
bool signal_process(int process, int signal) {
  return ::syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0) == 0;
}
// How long the ended instance may take to leave the bus.
constexpr guint kEndTimeoutMs = 10000;

std::optional<pid_t> name_owner_pid(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    std::fprintf(stderr, "cannot find the running instance: %s\n", error->message);
    g_error_free(error);
    return std::nullopt;
  }
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  if (pid == 0)
    return std::nullopt;
  return static_cast<pid_t>(pid);
}

// A descriptor of the process when it runs the file at `self` as it was before it was replaced.
int open_replaced_instance(pid_t pid, const std::filesystem::path& self) {
  // Held from here on, the descriptor names this process even if its number is reused.
  const int fd = open_process(pid);
  if (fd < 0)
    return -1;
  auto program = process_program(pid);
  if (program && program->replaced && program->path == self)
    return fd;
  ::close(fd);
  return -1;
}

// Runs the default main context until `name` has no owner, or the time is up.
bool wait_name_free(GDBusConnection* bus, const char* name) {
  struct Wait {
    GMainLoop* loop;
    bool free = false;
    bool timed_out = false;
  } wait{g_main_loop_new(nullptr, FALSE)};
  const guint watch = g_bus_watch_name_on_connection(
      bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const char*, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        w->free = true;
        g_main_loop_quit(w->loop);
      },
      &wait, nullptr);
  const guint timer = g_timeout_add(
      kEndTimeoutMs,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Wait*>(data);
        w->timed_out = true;
        g_main_loop_quit(w->loop);
        return G_SOURCE_REMOVE;
      },
      &wait);
  g_main_loop_run(wait.loop);
  g_bus_unwatch_name(watch);
  if (!wait.timed_out)
    g_source_remove(timer);
  g_main_loop_unref(wait.loop);
  return wait.free;
}

}  // namespace

bool end_replaced_instance(GApplication* app) {
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  const char* name = g_application_get_application_id(app);
  auto self = running_program_file();
  if (bus == nullptr || name == nullptr || !self)
    return false;
  const std::optional<pid_t> pid = name_owner_pid(bus, name);
  if (!pid)
    return false;
  const int instance = open_replaced_instance(*pid, *self);
  if (instance < 0)
    return false;
  const bool signalled = signal_process(instance, SIGTERM);
  if (!signalled)
    std::fprintf(stderr, "cannot end the instance of the version before: %s\n",
                 std::strerror(errno));
  ::close(instance);
  if (!signalled)
    return false;
  if (!wait_name_free(bus, name)) {
    std::fprintf(stderr, "the instance of the version before does not end\n");
    return false;
  }
  return true;
}

}  // namespace host::gtk
