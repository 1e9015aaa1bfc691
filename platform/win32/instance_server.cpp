/*
 * Listens on a named pipe for messages from later copies of the program and hands each decoded one
 * to a callback. start() builds the pipe and its events, then spawns a thread that loops: wait for
 * a client, take one message, disconnect. Taking a message means checking the peer, reading a
 * length and a payload, decoding, acknowledging, and only then calling the handler. The stop event
 * is shared by the waits and transfers, so the destructor can set it and join the thread.
 */
#include "platform/win32/instance_server.hpp"

#include <sddl.h>

#include <array>
#include <cstdio>

#include "platform/core/instance_message.hpp"
#include "platform/win32/pipe_io.hpp"
#include "platform/win32/user_identity.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win_error.hpp"

namespace platform::win32 {
namespace {

void drop(const std::string& why) {
  std::fprintf(stderr, "[platform] second-copy message dropped: %s\n", why.c_str());
}

// A protected DACL with one entry: full access for the current user. Nobody
// else, not even an administrator's default rights, reaches the pipe.
std::expected<LocalPtr<void>, std::string> owner_only_descriptor() {
  auto user = current_user();
  if (!user) return std::unexpected(user.error());
  auto sid = sid_string(user->sid);
  if (!sid) return std::unexpected(sid.error());
  // D:P opens a DACL that inherits no entries; A allows, GA is generic all access, and the last
  // field is the SID it goes to.
  const std::wstring sddl = L"D:P(A;;GA;;;" + to_wide(*sid) + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return std::unexpected(last_error_text("cannot build the pipe's access rules"));
  }
  return LocalPtr<void>(descriptor);
}

}  // namespace

std::expected<void, std::string> client_is_our_user(HANDLE pipe) {
  ULONG pid = 0;
  if (!::GetNamedPipeClientProcessId(pipe, &pid)) {
    return std::unexpected(last_error_text("cannot tell which process sent it"));
  }
  auto ours = current_user();
  if (!ours) return std::unexpected(ours.error());
  auto theirs = user_of_process(pid);
  if (!theirs) return std::unexpected(theirs.error());
  if (theirs->sid != ours->sid)
    return std::unexpected(std::string("the sender runs as another user"));
  // One account can be signed in to several sessions at once, so an equal SID alone is not enough.
  if (theirs->session != ours->session) {
    return std::unexpected(std::string("the sender runs in another session"));
  }
  return {};
}

std::expected<std::unique_ptr<InstanceServer>, std::string> InstanceServer::start(
    const std::wstring& pipe_name, std::function<void(SecondInstance)> on_second, PeerCheck check,
    std::chrono::milliseconds read_timeout) {
  auto descriptor = owner_only_descriptor();
  if (!descriptor) return std::unexpected(descriptor.error());
  // This only points at the descriptor, which must therefore live until the pipe has been created.
  // FALSE keeps child processes from inheriting the handle.
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor->get(), FALSE};
  std::unique_ptr<InstanceServer> server(new InstanceServer());
  // FIRST_PIPE_INSTANCE: if anyone already holds this name, we are not the
  // pipe's owner and must not pretend to be.
  server->pipe_.reset(::CreateNamedPipeW(
      pipe_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096,
      static_cast<DWORD>(MAX_INSTANCE_MESSAGE + 4), 0, &attributes));
  if (!server->pipe_) return std::unexpected(last_error_text("cannot create the instance pipe"));
  // Manual reset matters here: once set, stop_ stays set for every later wait, where an auto-reset
  // event would be used up by the first one.
  server->stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  server->connected_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!server->stop_ || !server->connected_) return std::unexpected(last_error_text("CreateEvent"));
  server->on_second_ = std::move(on_second);
  server->check_ = std::move(check);
  server->read_timeout_ = read_timeout;
  // The thread uses a raw pointer, so all that serve() reads must be set before the spawn, and the
  // destructor must join before the members go. thread_ itself is filled in later; serve() does
  // not touch it.
  InstanceServer* self = server.get();
  auto thread = Thread::spawn("single-instance", [self] { self->serve(); });
  if (!thread) return std::unexpected(thread.error());
  server->thread_.emplace(std::move(*thread));
  return server;
}

InstanceServer::~InstanceServer() {
  // Both tests are needed because start() can drop a server that has no event or thread yet. The
  // join also waits for a running handler, so a handler must not destroy the server it is called
  // from.
  if (stop_) ::SetEvent(stop_.get());
  if (thread_ && thread_->joinable()) thread_->join();
}

void InstanceServer::serve() {
  // The single pipe instance serves clients in turn, and it cannot accept the next one until the
  // last is disconnected.
  while (wait_for_client()) {
    take();
    ::DisconnectNamedPipe(pipe_.get());
  }
}

bool InstanceServer::wait_for_client() {
  OVERLAPPED overlapped{};
  overlapped.hEvent = connected_.get();
  ::ResetEvent(connected_.get());
  // On an overlapped pipe a zero return is the normal case, and the error code tells what
  // happened. ERROR_PIPE_CONNECTED means the client opened the pipe before this call.
  if (::ConnectNamedPipe(pipe_.get(), &overlapped)) return true;
  switch (::GetLastError()) {
    case ERROR_PIPE_CONNECTED:
      return true;
    case ERROR_NO_DATA:  // the client came and went already
      ::DisconnectNamedPipe(pipe_.get());
      // The zero timeout only polls, so a stop request is noticed here even if clients keep coming
      // and going.
      return ::WaitForSingleObject(stop_.get(), 0) != WAIT_OBJECT_0;
    case ERROR_IO_PENDING: {
      DWORD ignored = 0;
      // There is no deadline for a client to appear; the stop event is what ends an idle wait.
      const PipeIo outcome = wait_overlapped(pipe_.get(), overlapped, &ignored,
                                             PipeClock::time_point::max(), stop_.get());
      if (outcome == PipeIo::Stopped) return false;
      return true;  // a failed connect is cleared by the disconnect that follows
    }
    default:
      // Not a client's doing: the pipe itself is unusable, and trying again
      // would only repeat the error.
      std::fprintf(stderr, "[platform] %s; later copies are not heard\n",
                   last_error_text("the single-instance pipe failed").c_str());
      return false;
  }
}

void InstanceServer::take() {
  // The peer is checked before any of its bytes are read. An empty check_ lets every client
  // through.
  if (auto allowed = check_ ? check_(pipe_.get()) : std::expected<void, std::string>{}; !allowed) {
    return drop(allowed.error());
  }
  // One deadline covers the length, the payload and the answer together, so a sender that trickles
  // bytes cannot renew its time with each read.
  const auto deadline = PipeClock::now() + read_timeout_;
  std::array<unsigned char, 4> header{};
  if (read_exact(pipe_.get(), header.data(), header.size(), deadline, stop_.get()) !=
      PipeIo::Done) {
    return drop("no complete length (the sender stopped or stalled)");
  }
  const uint32_t size = decode_instance_length(header);
  // The length comes from the sender, so it is compared before the buffer is allocated. A payload
  // of exactly the limit still passes.
  if (size > MAX_INSTANCE_MESSAGE) return drop("longer than the limit");
  std::string payload(size, '\0');
  if (read_exact(pipe_.get(), payload.data(), size, deadline, stop_.get()) != PipeIo::Done) {
    return drop("no complete message (the sender stopped or stalled)");
  }
  auto second = decode_instance_payload(payload);
  if (!second) return drop(second.error());
  const char ack = INSTANCE_ACK;
  // The sender gets its answer once the message has decoded, before the handler runs. If the
  // answer cannot be written, the message is handled all the same.
  if (write_all(pipe_.get(), &ack, 1, deadline, stop_.get()) == PipeIo::Done) {
    // Disconnecting throws away what the client has not read yet: wait until
    // it has read the answer and closed its end.
    char ignored = 0;
    (void)read_exact(pipe_.get(), &ignored, 1, PipeClock::now() + read_timeout_, stop_.get());
  }
  // An exception from the handler stops here, so the thread goes on to serve later copies.
  try {
    if (on_second_) on_second_(std::move(*second));
  } catch (...) {
    std::fprintf(stderr, "[platform] the second-copy handler threw\n");
  }
}

}  // namespace platform::win32
