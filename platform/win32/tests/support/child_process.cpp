/*
 * Runs a program with its standard output and error joined in one pipe, and supplies the path and
 * file helpers the tests use. ChildProcess::start creates the pipe and a stop event, launches the
 * program, and starts a thread that gathers the output in captured_. wait, output and the
 * destructor all end that thread through finish_output, which sets the event and joins. captured_
 * has no lock, so it may be read only after that join.
 */
#include "platform/win32/tests/support/child_process.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

namespace platform::win32::testing {

namespace {

// A pipe whose read end takes overlapped reads (an anonymous pipe does not),
// so that reading can be stopped; the write end is inheritable.
bool output_pipe(UniqueHandle& read_end, UniqueHandle& write_end) {
  static std::atomic<unsigned> counter{0};
  // Process id and counter together make the name unique among running tests and within one;
  // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if the name is taken anyway.
  const std::wstring name = L"\\\\.\\pipe\\talvoro-test-output." +
                            std::to_wstring(::GetCurrentProcessId()) + L"." +
                            std::to_wstring(++counter);
  read_end.reset(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 1 << 16,
      0, nullptr));
  if (!read_end) return false;
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  // Opening the name connects to the waiting instance at once, so no ConnectNamedPipe call is
  // needed before reading.
  write_end.reset(
      ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr));
  return static_cast<bool>(write_end);
}

// What one overlapped read brought, and whether to read on.
struct ReadOutcome {
  DWORD got = 0;
  bool more = false;
};

// Waits for `overlapped` or `stop`. A stop cancels the read, but what it had
// read by then still counts: the child's last words may be in it.
ReadOutcome finish_read(HANDLE pipe, OVERLAPPED& overlapped, HANDLE stop) {
  // The read comes first because the lowest signalled index is reported: when both are set, the
  // finished read is handled as usual and the stop is seen at a later wait.
  HANDLE events[2] = {overlapped.hEvent, stop};
  const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
  ReadOutcome outcome;
  // CancelIoEx only asks for the cancellation. The TRUE below waits until the system has let go of
  // `overlapped` and the buffer, which live on the caller's stack.
  if (woke != WAIT_OBJECT_0) {
    ::CancelIoEx(pipe, &overlapped);
    ::GetOverlappedResult(pipe, &overlapped, &outcome.got, TRUE);
    return outcome;
  }
  outcome.more = ::GetOverlappedResult(pipe, &overlapped, &outcome.got, FALSE) && outcome.got > 0;
  return outcome;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::wstring& command_line,
                                                  const std::wstring& cwd) {
  UniqueHandle reader;
  UniqueHandle writer;
  if (!output_pipe(reader, writer)) return nullptr;
  UniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop) return nullptr;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writer.get();
  startup.hStdError = writer.get();
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so it gets a mutable copy with its own
  // terminating null.
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  // TRUE passes on the inheritable write end. The null environment gives the child this process's
  // variables, including those a test has just set.
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &startup, &info)) {
    return nullptr;
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->process_.reset(info.hProcess);
  ::CloseHandle(info.hThread);
  child->pid_ = info.dwProcessId;
  // A copy kept here would hold the pipe open, and the reader would never see its end.
  writer.reset();  // the child holds the only write end now
  child->output_ = std::move(reader);
  child->stop_reading_ = std::move(stop);
  ChildProcess* self = child.get();
  // Started last, because the thread uses output_ and stop_reading_ at once. The raw pointer stays
  // valid: the object is on the heap and its destructor joins the thread.
  child->reader_ = std::thread([self] { self->read_output(); });
  return child;
}

void ChildProcess::read_output() {
  std::array<char, 4096> chunk{};
  UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return;
  while (true) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    ::ResetEvent(event.get());
    DWORD got = 0;
    // A read may finish at once, stay pending, or fail because the write end is closed. The stop
    // event is looked at only when a read is pending, so data already waiting is taken first.
    if (!::ReadFile(output_.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got,
                    &overlapped)) {
      if (::GetLastError() != ERROR_IO_PENDING) break;
      const auto read = finish_read(output_.get(), overlapped, stop_reading_.get());
      captured_.append(chunk.data(), read.got);
      if (!read.more) break;
      continue;
    } else if (!::GetOverlappedResult(output_.get(), &overlapped, &got, FALSE)) {
      break;
    }
    if (got == 0) break;
    captured_.append(chunk.data(), got);
  }
  // Stopped (or at the end): whatever the child wrote before it ended is in
  // the pipe already.
  DWORD available = 0;
  while (::PeekNamedPipe(output_.get(), nullptr, 0, nullptr, &available, nullptr) && available) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    ::ResetEvent(event.get());
    DWORD got = 0;
    // Asks for no more than is there, so the read need not wait for a writer that outlives the
    // child. With 10000 bytes available the reads take 4096, 4096 and 1808.
    const auto size = static_cast<DWORD>(std::min<size_t>(available, chunk.size()));
    if (!::ReadFile(output_.get(), chunk.data(), size, &got, &overlapped) &&
        (::GetLastError() != ERROR_IO_PENDING ||
         !::GetOverlappedResult(output_.get(), &overlapped, &got, TRUE))) {
      break;
    }
    if (got == 0) break;
    captured_.append(chunk.data(), got);
  }
}

void ChildProcess::finish_output() {
  // Makes repeated calls harmless: after wait has joined the thread, output and the destructor
  // find nothing left to do.
  if (!reader_.joinable()) return;
  ::SetEvent(stop_reading_.get());
  reader_.join();
}

ChildProcess::~ChildProcess() {
  // A wait of 0 ms only asks whether the child still runs, as it may when a failed assertion
  // leaves the test early. The join afterwards is required: destroying a joinable std::thread ends
  // the program.
  if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), 5000);
  }
  finish_output();
}

std::optional<DWORD> ChildProcess::wait(std::chrono::milliseconds limit) {
  // TerminateProcess returns before the process is gone, so a child over its limit is given up to
  // 5 s to end before its output is collected.
  if (::WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), 5000);
    finish_output();
    return std::nullopt;
  }
  finish_output();
  DWORD status = 0;
  ::GetExitCodeProcess(process_.get(), &status);
  return status;
}

std::string ChildProcess::output() {
  // Only once the child has ended: its output is complete then, and the
  // reader no longer writes it.
  if (reader_.joinable()) {
    if (::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) {
      return "(the program is still running; its output is read once it has ended)";
    }
    finish_output();
  }
  return captured_;
}

std::wstring own_directory() {
  std::wstring path(MAX_PATH * 4, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  // The + 1 keeps the separator: "C:\t\a.exe" gives "C:\t\", so a file name can be appended
  // directly.
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::wstring windows_path(const std::string& path) {
  // Widens byte by byte, so the path is expected to be ASCII.
  std::wstring wide(path.begin(), path.end());
  if (wide.empty() || wide[0] != L'/') return wide;
  for (auto& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return L"Z:" + wide;
}

std::wstring fresh_directory(const std::wstring& name) {
  std::array<wchar_t, MAX_PATH> temp{};
  ::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
  // GetTempPathW ends its result with a backslash, so the name follows directly; the process id
  // keeps parallel runs apart.
  std::wstring dir =
      std::wstring(temp.data()) + name + L"-" + std::to_wstring(::GetCurrentProcessId());
  ::CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

std::string read_file(const std::wstring& path) {
  // Sharing for writing lets a test poll a log that another process still has open.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  UniqueHandle owned(file);
  std::string contents;
  std::array<char, 4096> chunk{};
  DWORD got = 0;
  // A successful read of 0 bytes marks the end of the file. A failing read also ends the loop, and
  // what was read so far is returned.
  while (::ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) && got) {
    contents.append(chunk.data(), got);
  }
  return contents;
}

}  // namespace platform::win32::testing
