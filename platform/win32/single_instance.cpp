/*
 * Decides by a named mutex whether this process is the first copy, and otherwise passes its
 * arguments to the one that is. claim_instance creates the mutex: if the name is new it starts the
 * pipe server, if not it calls forward_to_primary, which connects, checks the server's user,
 * writes the message and reads one acknowledging byte. Errors come back as text, and a failed
 * hand-over does not turn the later copy into a primary.
 */
#include "platform/win32/single_instance.hpp"

#include <thread>

#include "platform/core/instance_message.hpp"
#include "platform/win32/pipe_io.hpp"
#include "platform/win32/user_identity.hpp"
#include "platform/win32/win_error.hpp"

namespace platform::win32 {
namespace {

// A primary that has just taken the mutex may not have its pipe yet, and one
// that serves another copy is busy for a moment: keep trying this long.
constexpr auto CONNECT_PATIENCE = std::chrono::seconds(5);
// Shared by the write and the read: if the write takes 2 seconds, 3 are left for the
// acknowledgement.
constexpr auto ANSWER_TIMEOUT = std::chrono::seconds(5);

std::expected<UniqueHandle, std::string> connect_pipe(const std::wstring& name) {
  const auto deadline = PipeClock::now() + CONNECT_PATIENCE;
  while (true) {
    // Identification only: the primary may learn who we are, not act as us.
    UniqueHandle pipe(::CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) return pipe;
    const DWORD error = ::GetLastError();
    // Checked after an attempt, so the pipe is tried at least once; the error was saved first
    // because later calls may change it.
    if (PipeClock::now() >= deadline) {
      return std::unexpected(error_text("cannot reach the running copy", error));
    }
    if (error == ERROR_PIPE_BUSY) {
      ::WaitNamedPipeW(name.c_str(), 200);
    } else if (error == ERROR_FILE_NOT_FOUND) {
      // WaitNamedPipeW returns at once when no pipe of that name exists, so this case needs a
      // sleep to avoid spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else {
      return std::unexpected(error_text("cannot reach the running copy", error));
    }
  }
}

std::expected<void, std::string> server_is_our_user(HANDLE pipe, ULONG* pid) {
  if (!::GetNamedPipeServerProcessId(pipe, pid)) {
    return std::unexpected(last_error_text("cannot tell which process runs the pipe"));
  }
  auto ours = current_user();
  if (!ours) return std::unexpected(ours.error());
  auto theirs = user_of_process(*pid);
  if (!theirs) return std::unexpected(theirs.error());
  if (*theirs != *ours) {
    return std::unexpected(std::string("the pipe is served by another user's process"));
  }
  return {};
}

}  // namespace

std::expected<InstanceNames, std::string> instance_names_for(const std::string& identifier) {
  auto user = current_user();
  if (!user) return std::unexpected(user.error());
  auto sid = sid_string(user->sid);
  if (!sid) return std::unexpected(sid.error());
  return instance_names(identifier, user->session, *sid);
}

std::expected<void, std::string> forward_to_primary(const std::wstring& pipe_name,
                                                    const SecondInstance& self) {
  auto message = platform::encode_instance_message(self);
  if (!message) return std::unexpected(message.error());
  auto pipe = connect_pipe(pipe_name);
  if (!pipe) return std::unexpected(pipe.error());
  ULONG server_pid = 0;
  // Comes before the write, so a process of another user that took the pipe's name gets neither
  // the arguments nor the foreground right.
  if (auto ours = server_is_our_user(pipe->get(), &server_pid); !ours) {
    return std::unexpected(ours.error());
  }
  // We were started by the user (a click, a link), so we may pass the right
  // to come to the front on to the copy that has the window.
  ::AllowSetForegroundWindow(server_pid);
  const auto deadline = PipeClock::now() + ANSWER_TIMEOUT;
  if (write_all(pipe->get(), message->data(), message->size(), deadline, nullptr) != PipeIo::Done) {
    return std::unexpected(std::string("the running copy did not take the arguments"));
  }
  char ack = 0;
  if (read_exact(pipe->get(), &ack, 1, deadline, nullptr) != PipeIo::Done ||
      ack != platform::INSTANCE_ACK) {
    return std::unexpected(std::string("the running copy did not confirm the arguments"));
  }
  return {};
}

std::expected<InstanceClaim, std::string> claim_instance(
    const InstanceNames& names, const SecondInstance& self,
    std::function<void(SecondInstance)> on_second, PeerCheck check) {
  // FALSE: the mutex is not locked here; that its name exists is the claim.
  UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, names.mutex.c_str()));
  // Read at once: an existing mutex still yields a valid handle, and this code is what tells the
  // two cases apart.
  const DWORD error = ::GetLastError();
  if (!mutex) return std::unexpected(error_text("cannot create the instance mutex", error));
  if (error == ERROR_ALREADY_EXISTS) {
    // An open handle keeps the name alive. Held during the hand-over, it could make a further copy
    // look for a primary that has already gone.
    mutex.reset();
    if (auto sent = forward_to_primary(names.pipe, self); !sent) {
      return std::unexpected(sent.error());
    }
    return InstanceClaim{InstanceRole::Secondary, nullptr};
  }
  auto primary = std::make_unique<PrimaryInstance>();
  primary->mutex = std::move(mutex);
  auto server = InstanceServer::start(names.pipe, std::move(on_second), std::move(check));
  // Leaving here destroys primary and with it the mutex handle, so a copy started later can claim
  // the name.
  if (!server) return std::unexpected(server.error());
  primary->server = std::move(*server);
  return InstanceClaim{InstanceRole::Primary, std::move(primary)};
}

}  // namespace platform::win32
