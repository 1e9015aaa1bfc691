// Whether WebKit's web-process sandbox can be turned on.
//
// WebKitGTK 4.1 runs web content in a bubblewrap sandbox when asked to, and
// aborts the whole program when bubblewrap then fails to start (missing, or
// unable to create namespaces, as in some containers). So the sandbox is turned
// on only after a trial run of bubblewrap has succeeded; when it cannot be, the
// program says so on standard error, once, and runs web content unsandboxed.
#pragma once

#include <optional>
#include <string>

namespace platform::gtk {

// WebKit runs these fixed paths (chosen when WebKit was built).
inline constexpr const char* BWRAP_PATH = "/usr/bin/bwrap";
inline constexpr const char* DBUS_PROXY_PATH = "/usr/bin/xdg-dbus-proxy";
// WebKit's own switch for turning the sandbox off.
inline constexpr const char* SANDBOX_OFF_ENV = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

// WebKit takes any /.flatpak-info for a Flatpak and then never starts
// bubblewrap; only inside a real Flatpak does the portal sandbox instead.
enum class FlatpakMarker {
  Absent,
  Real,  // a Flatpak's own description of the running application
  Stray  // a file of that name outside Flatpak (left by a tool, a bind mount)
};
FlatpakMarker read_flatpak_marker(const char* path = "/.flatpak-info");

struct SandboxFacts {
  bool disabled_by_env = false;
  FlatpakMarker flatpak = FlatpakMarker::Absent;
  // Why a trial of bubblewrap failed; nullopt when it worked (or was not needed).
  std::optional<std::string> trial_failure;
};

struct SandboxChoice {
  bool enable = false;
  std::string notice;  // one line for standard error; empty when there is nothing to say
};

SandboxChoice choose_sandbox(const SandboxFacts& facts);

// Runs bubblewrap with the namespaces WebKit asks for; nullopt when it worked.
// `envp` is the child's environment; null means this process's.
std::optional<std::string> try_bubblewrap(const char* bwrap = BWRAP_PATH,
                                          const char* dbus_proxy = DBUS_PROXY_PATH,
                                          char* const* envp = nullptr);

// The facts of this process, gathered and decided once; the notice is printed
// the first time. Waits for a decision begun by begin_process_sandbox_choice.
const SandboxChoice& process_sandbox_choice();

// Starts gathering the facts on a thread of its own, so that the trial run of
// bubblewrap overlaps the engine's start instead of delaying the first web
// process. Any thread; only the first call of the process does anything. The
// notice still waits for process_sandbox_choice.
void begin_process_sandbox_choice();

}  // namespace platform::gtk
