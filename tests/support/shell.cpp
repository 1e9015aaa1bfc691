/*
 * Runs a whole shell on the headless platform and lets a test drive it. Shell::start fills in
 * missing options, hands run_shell to a headless process as its program, and returns once the UI
 * loop runs or the program has ended. The other methods then act on that process's backend, until
 * quit() or wait() gives the exit status. Free helpers count this process's threads by name, clear
 * process-wide flags, which has to happen before a start to affect it, and unpack replies for
 * assertions.
 */
#include "tests/support/shell.hpp"

#include <filesystem>
#include <fstream>
#include <memory>

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>
#endif

#include "src/lib/flags.hpp"
#include "src/lib/startup.hpp"

namespace talvoro::testing {
namespace {

// A device that never opens: captures fail their first session at once.
class NoDevice final : public audio::AudioBackend {
 public:
  std::expected<std::unique_ptr<audio::AudioSession>, std::string> open_default() override {
    return std::unexpected(std::string("既定の出力デバイスが無い: no device in this test"));
  }
};

}  // namespace

std::unique_ptr<Shell> Shell::start(std::shared_ptr<platform::headless::System> system,
                                    ShellOptions options) {
  auto shell = std::make_unique<Shell>();
  // Copied before the std::move below, so that system() and the process share the same object.
  shell->system_ = system;
  // Defaults have to be in place before the lambda below copies the options.
  if (!options.clock) options.clock = std::make_shared<JumpClock>();
  if (!options.audio) {
    options.audio = [] {
      return std::unique_ptr<audio::AudioBackend>(std::make_unique<NoDevice>());
    };
  }
  // The program goes on running after start() returns, so the lambda holds copies; references to
  // `options` would dangle.
  shell->process_ = platform::headless::Process::start(
      std::move(system), options.args,
      [clock = options.clock, audio = options.audio, edit = options.edit_context,
       spawn = options.spawn_thread](auto backend) {
        ShellDeps deps{.backend = backend, .clock = clock, .audio = audio};
        deps.spawn_thread = spawn;
        // Without an edit, make_context stays unset and run_shell uses its own default.
        if (edit) {
          deps.make_context = [edit] {
            auto context = generated::make_generated_context();
            if (context) edit(*context);
            return context;
          };
        }
        return run_shell(std::move(deps));
      },
      options.cwd);
  // Also returns for a start-up that failed, so callers check running() before they rely on a
  // window.
  shell->process_->wait_running_or_ended();
  return shell;
}

Shell::~Shell() = default;

platform::Reply Shell::invoke(const std::string& command, platform::Json args,
                              const std::string& page, const std::string& window) {
  // The backend takes the window before the page, the reverse of this method's order. Both are
  // strings, so a swap would still compile.
  return backend().invoke(window, page, command, std::move(args));
}

bool Shell::navigate(const std::string& url) {
  // No answer from the backend counts as false, the same as a refusal.
  return backend().navigation("main", url).value_or(false);
}

void Shell::load_started(const std::string& url) {
  backend().page_load("main", url, platform::PageLoadEvent::Started);
}

void Shell::load_finished(const std::string& url) {
  backend().page_load("main", url, platform::PageLoadEvent::Finished);
}

platform::headless::WindowState Shell::main_window() {
  // A missing window gives a default state with no error, so a test that needs the window must
  // first know the shell is running.
  return backend().window("main").value_or(platform::headless::WindowState{});
}

int Shell::quit() {
  backend().quit();
  return process_->wait();
}

int Shell::wait() {
  return process_->wait();
}

#ifdef _WIN32
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// A thread's description (what platform::Thread names it) in UTF-8; "" when it
// has none. GetThreadDescription is looked up as the platform's thread code
// looks up its counterpart: older headers lack it.
std::string thread_description(DWORD id) {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up once and kept. Where the function does not exist the pointer is null and each
  // thread's description reads as "".
  static const auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  // Fails for a thread that has ended since the snapshot was taken; it then counts as unnamed.
  UniqueHandle thread(OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id));
  PWSTR wide = nullptr;
  if (!get || !thread || FAILED(get(thread.get(), &wide)) || !wide) return "";
  std::string name;
  // With length -1 the size includes the terminating zero: "abc" gives 4, and the string is sized
  // to 3. The second call's zero lands on the string's own terminator.
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size > 1) {
    name.resize(static_cast<size_t>(size - 1));
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, name.data(), size, nullptr, nullptr);
  }
  // GetThreadDescription allocates the text and leaves freeing it to the caller.
  LocalFree(wide);
  return name;
}

}  // namespace

int threads_named(std::string_view prefix) {
  int count = 0;
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) {
    // unique_ptr treats only null as empty, so without this it would pass INVALID_HANDLE_VALUE to
    // CloseHandle.
    snapshot.release();
    return count;
  }
  THREADENTRY32 entry{};
  // Thread32First fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more;
       more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;  // every process's threads
    // An empty prefix matches the "" of unnamed threads too, which is how "" counts them all.
    if (thread_description(entry.th32ThreadID).starts_with(prefix)) ++count;
  }
  return count;
}
#else
int threads_named(std::string_view prefix) {
  int count = 0;
  std::error_code error;
  // Given `error`, a directory that cannot be opened yields no entries instead of throwing, and
  // the count is 0.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread that ends between the listing and this read has no name left to read and is not
    // counted.
    if (std::getline(comm, name) && name.starts_with(prefix)) ++count;
  }
  return count;
}
#endif

void reset_process_flags() {
  PAGE_EVER_LOADED.store(false);
  BLANK_RECOVERY_USED.store(false);
}

bool is_json(const platform::Reply& reply, const platform::Json& value) {
  auto json = json_of(reply);
  // A raw or error reply is never equal, not even to a JSON null.
  return json && *json == value;
}

std::optional<platform::Json> json_of(const platform::Reply& reply) {
  // A JSON null still comes back as a value; nullopt means the reply was of another kind.
  if (auto* ok = std::get_if<platform::JsonReply>(&reply)) return ok->value;
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> bytes_of(const platform::Reply& reply) {
  if (auto* raw = std::get_if<platform::RawReply>(&reply)) return raw->bytes;
  return std::nullopt;
}

std::optional<std::string> error_of(const platform::Reply& reply) {
  auto* error = std::get_if<platform::ErrorReply>(&reply);
  // An error whose value is not a string gives nullopt too, just like a successful reply.
  if (!error || !error->value.is_string()) return std::nullopt;
  return error->value.get<std::string>();
}

// For failure messages: raw replies show only their size, such as "raw 8 bytes", while JSON and
// errors are printed in full.
std::string describe(const platform::Reply& reply) {
  if (auto* ok = std::get_if<platform::JsonReply>(&reply)) return "json " + ok->value.dump();
  if (auto* raw = std::get_if<platform::RawReply>(&reply)) {
    return "raw " + std::to_string(raw->bytes.size()) + " bytes";
  }
  // The error is the one kind left at this point; std::get would throw for any other.
  return "error " + std::get<platform::ErrorReply>(reply).value.dump();
}

}  // namespace talvoro::testing
