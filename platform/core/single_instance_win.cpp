// The single-instance role on Windows: the primary owns a named mutex in the
// session's Local namespace for as long as it lives (Windows releases it when
// a copy crashes) and serves a named pipe whose only access rule is the
// current user's. Each side asks the pipe for the other end's process and
// compares its token's user and session with its own.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <thread>

#include "platform/core/instance_message.hpp"
#include "platform/core/process_info.hpp"
#include "platform/core/single_instance_win.hpp"

namespace platform::instance {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

OwnedHandle owned(HANDLE handle) {
  return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

std::string last_error(const std::string& what) {
  return windows_error_text(what, ::GetLastError());
}

DWORD millis_until(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return INFINITE;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, 0x7ffffffe));
}

bool closed_error(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}

// Waits for the overlapped operation on `overlapped`; anything but its end
// cancels it and waits until it is over, as the buffer must outlive it.
IoStatus finish(HANDLE pipe, OVERLAPPED& overlapped, HANDLE abort, Clock::time_point deadline,
                DWORD* moved) {
  HANDLE events[2] = {overlapped.hEvent, abort};
  const DWORD woke = ::WaitForMultipleObjects(abort ? 2 : 1, events, FALSE, millis_until(deadline));
  IoStatus outcome = IoStatus::Done;
  if (woke == WAIT_TIMEOUT) {
    outcome = IoStatus::TimedOut;
  } else if (woke == WAIT_OBJECT_0 + 1) {
    outcome = IoStatus::Aborted;
  } else if (woke != WAIT_OBJECT_0) {
    outcome = IoStatus::Failed;
  }
  if (outcome != IoStatus::Done) {
    ::CancelIoEx(pipe, &overlapped);
    DWORD ignored = 0;
    ::GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
    return outcome;
  }
  if (!::GetOverlappedResult(pipe, &overlapped, moved, FALSE)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return IoStatus::Done;
    return closed_error(error) ? IoStatus::Closed : IoStatus::Failed;
  }
  return IoStatus::Done;
}

class PipeStream final : public Stream {
 public:
  enum class Side { Server, Client };

  PipeStream(OwnedHandle pipe, Side side)
      : pipe_(std::move(pipe)),
        side_(side),
        io_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        abort_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  ~PipeStream() override {
    if (side_ == Side::Server && pipe_) ::DisconnectNamedPipe(pipe_.get());
  }

  IoStatus read_exact(std::span<char> out, Clock::time_point deadline) override {
    return transfer(out.data(), out.size(), deadline, true);
  }

  IoStatus write_all(std::string_view data, Clock::time_point deadline) override {
    // WriteFile does not change the buffer; the cast only shares the loop.
    return transfer(const_cast<char*>(data.data()), data.size(), deadline, false);
  }

  std::expected<void, std::string> check_peer() override {
    ULONG pid = 0;
    const BOOL known = side_ == Side::Server ? ::GetNamedPipeClientProcessId(pipe_.get(), &pid)
                                             : ::GetNamedPipeServerProcessId(pipe_.get(), &pid);
    if (!known) return std::unexpected(last_error("cannot be identified"));
    auto ours = current_user();
    if (!ours) return std::unexpected("cannot be compared with us: " + ours.error());
    auto theirs = user_of_process(pid);
    if (!theirs) return std::unexpected("cannot be identified: " + theirs.error());
    if (theirs->sid != ours->sid) return std::unexpected(std::string("runs as another user"));
    if (theirs->session != ours->session) {
      return std::unexpected(std::string("runs in another session"));
    }
    // We were started by the user (a click, a link), so we may pass the right
    // to come to the front on to the copy that has the window.
    if (side_ == Side::Client) ::AllowSetForegroundWindow(pid);
    return {};
  }

  void abort() override {
    if (abort_) ::SetEvent(abort_.get());
  }

 private:
  IoStatus transfer(char* buffer, size_t size, Clock::time_point deadline, bool reading) {
    if (!io_ || !abort_) return IoStatus::Failed;
    size_t done = 0;
    while (done < size) {
      if (::WaitForSingleObject(abort_.get(), 0) == WAIT_OBJECT_0) return IoStatus::Aborted;
      OVERLAPPED overlapped{};
      overlapped.hEvent = io_.get();
      ::ResetEvent(io_.get());
      const auto chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1 << 20));
      DWORD moved = 0;
      const BOOL started =
          reading ? ::ReadFile(pipe_.get(), buffer + done, chunk, &moved, &overlapped)
                  : ::WriteFile(pipe_.get(), buffer + done, chunk, &moved, &overlapped);
      if (!started) {
        const DWORD error = ::GetLastError();
        if (closed_error(error)) return IoStatus::Closed;
        if (error != ERROR_IO_PENDING) return IoStatus::Failed;
        const IoStatus waited = finish(pipe_.get(), overlapped, abort_.get(), deadline, &moved);
        if (waited != IoStatus::Done) return waited;
      }
      if (moved == 0 && reading) return IoStatus::Closed;
      done += moved;
    }
    return IoStatus::Done;
  }

  OwnedHandle pipe_;
  Side side_;
  OwnedHandle io_;
  OwnedHandle abort_;
};

// A protected DACL with one entry: full access for the current user. Nobody
// else, not even an administrator's default rights, reaches the pipe, nor may
// anybody else add an instance of it.
std::expected<std::unique_ptr<void, LocalFreer>, std::string> owner_only_descriptor() {
  auto user = current_user();
  if (!user) return std::unexpected(user.error());
  auto sid = sid_string(user->sid);
  if (!sid) return std::unexpected(sid.error());
  const std::wstring sddl = L"D:P(A;;GA;;;" + wide_from_utf8(*sid) + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return std::unexpected(last_error("cannot build the pipe's access rules"));
  }
  return std::unique_ptr<void, LocalFreer>(descriptor);
}

class PipeListener final : public Listener {
 public:
  static std::expected<std::unique_ptr<Listener>, std::string> create(const std::wstring& name,
                                                                      OwnedHandle mutex) {
    auto descriptor = owner_only_descriptor();
    if (!descriptor) return std::unexpected(descriptor.error());
    std::unique_ptr<PipeListener> listener(new PipeListener());
    listener->name_ = name;
    listener->descriptor_ = std::move(*descriptor);
    listener->stop_ = owned(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    listener->connected_ = owned(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!listener->stop_ || !listener->connected_) {
      return std::unexpected(last_error("CreateEvent"));
    }
    // FIRST_PIPE_INSTANCE: if anyone already holds this name, we are not the
    // pipe's owner and must not pretend to be.
    auto first = listener->new_instance(FILE_FLAG_FIRST_PIPE_INSTANCE);
    if (!first) return std::unexpected(first.error());
    listener->pending_ = std::move(*first);
    listener->mutex_ = std::move(mutex);
    return std::unique_ptr<Listener>(std::move(listener));
  }

  // The pipe goes before the mutex: a copy that takes the mutex next creates
  // its own first instance without meeting ours.
  ~PipeListener() override {
    pending_.reset();
    mutex_.reset();
  }

  std::expected<std::unique_ptr<Stream>, std::string> accept() override {
    while (::WaitForSingleObject(stop_.get(), 0) != WAIT_OBJECT_0) {
      if (!pending_) {
        auto next = new_instance(0);
        if (!next) return std::unexpected(next.error());
        pending_ = std::move(*next);
      }
      auto connected = wait_for_client();
      if (!connected) return std::unexpected(connected.error());
      if (!*connected) continue;
      auto stream = std::make_unique<PipeStream>(std::move(pending_), PipeStream::Side::Server);
      // The next copy finds an instance waiting while this one is served; if
      // none can be made now, the next accept() tries again.
      if (auto next = new_instance(0)) pending_ = std::move(*next);
      return std::unique_ptr<Stream>(std::move(stream));
    }
    return nullptr;
  }

  void stop() override { ::SetEvent(stop_.get()); }

 private:
  PipeListener() = default;

  std::expected<OwnedHandle, std::string> new_instance(DWORD first) {
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor_.get(), FALSE};
    OwnedHandle pipe = owned(::CreateNamedPipeW(
        name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | first,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 4096, static_cast<DWORD>(MAX_INSTANCE_MESSAGE + 4), 0,
        &attributes));
    if (!pipe) return std::unexpected(last_error("cannot create the instance pipe"));
    return pipe;
  }

  // True once a client is connected to pending_; false when the client came
  // and went or we are stopping (the loop looks at the stop event).
  std::expected<bool, std::string> wait_for_client() {
    OVERLAPPED overlapped{};
    overlapped.hEvent = connected_.get();
    ::ResetEvent(connected_.get());
    if (::ConnectNamedPipe(pending_.get(), &overlapped)) return true;
    switch (::GetLastError()) {
      case ERROR_PIPE_CONNECTED:
        return true;
      case ERROR_NO_DATA:  // the client came and went already
        ::DisconnectNamedPipe(pending_.get());
        return false;
      case ERROR_IO_PENDING: {
        DWORD ignored = 0;
        const IoStatus outcome =
            finish(pending_.get(), overlapped, stop_.get(), Clock::time_point::max(), &ignored);
        if (outcome == IoStatus::Done) return true;
        // A failed connection is the client's; it is cleared for the next one.
        if (outcome != IoStatus::Aborted) ::DisconnectNamedPipe(pending_.get());
        return false;
      }
      default:
        return std::unexpected(last_error("the single-instance pipe failed"));
    }
  }

  std::wstring name_;
  std::unique_ptr<void, LocalFreer> descriptor_;
  OwnedHandle mutex_;
  OwnedHandle stop_;
  OwnedHandle connected_;
  OwnedHandle pending_;  // the instance a client may connect to next
};

}  // namespace

std::expected<std::unique_ptr<Listener>, std::string> listen_on_pipe(const std::string& pipe_name) {
  return PipeListener::create(wide_from_utf8(pipe_name), nullptr);
}

std::expected<Placement, std::string> claim_placement(std::string_view identifier) {
  auto names = instance_names_for(std::string(identifier));
  if (!names) return std::unexpected(names.error());
  OwnedHandle mutex(::CreateMutexW(nullptr, FALSE, names->mutex.c_str()));
  const DWORD error = ::GetLastError();
  if (!mutex) return std::unexpected(windows_error_text("cannot create the instance mutex", error));
  const std::string address = utf8_from_wide(names->pipe);
  if (error == ERROR_ALREADY_EXISTS) return Placement{nullptr, address};
  auto listener = PipeListener::create(names->pipe, std::move(mutex));
  if (!listener) return std::unexpected(listener.error());
  return Placement{std::move(*listener), address};
}

std::expected<std::unique_ptr<Stream>, std::string> connect_to_primary(const std::string& address,
                                                                       Clock::time_point deadline) {
  const std::wstring name = wide_from_utf8(address);
  while (true) {
    // Identification only: the primary may learn who we are, not act as us.
    OwnedHandle pipe = owned(::CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) return std::make_unique<PipeStream>(std::move(pipe), PipeStream::Side::Client);
    const DWORD error = ::GetLastError();
    if (error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND) {
      return std::unexpected(windows_error_text("cannot reach the running copy", error));
    }
    if (Clock::now() >= deadline) {
      return std::unexpected(windows_error_text("the running copy does not listen", error));
    }
    // A primary that has just taken the mutex may not have its pipe yet, and
    // one whose instances are all taken makes the next one in a moment. A
    // short sleep, not WaitNamedPipe: the deadline is ours to keep.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::min<DWORD>(20, millis_until(deadline) + 1)));
  }
}

}  // namespace platform::instance
