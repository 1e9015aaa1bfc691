#include "platform/core/thread.hpp"

#include <cstring>
#include <utility>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace platform {
namespace {

// The name lives in the thread's Start for as long as its body runs. A
// thread_local with a destructor would be wrong here: with MinGW-w64 (GCC 12,
// emulated TLS, winpthreads) such destructors corrupt the heap when threads end,
// which shows as random crashes once many threads come and go.
thread_local const std::string* THREAD_NAME = nullptr;

struct Start {
  std::string name;
  std::function<void()> body;
};

#ifdef _WIN32
// SetThreadDescription exists from Windows 10 1607 on and is missing from older
// SDK headers, so it is looked up at run time.
void set_windows_thread_name(const std::string& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  auto kernel = GetModuleHandleW(L"kernel32.dll");
  auto proc = kernel ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
  if (!proc) return;
  // The name is UTF-8; widening byte by byte would garble anything past ASCII.
  const int length = static_cast<int>(name.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, name.data(), length, nullptr, 0);
  if (size <= 0) return;
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.data(), length, wide.data(), size);
  reinterpret_cast<SetDescription>(reinterpret_cast<void*>(proc))(GetCurrentThread(), wide.c_str());
}
#endif

void run_start(Start* raw) {
  std::unique_ptr<Start> start(raw);
  THREAD_NAME = &start->name;
  if (!start->name.empty()) {
#ifdef _WIN32
    set_windows_thread_name(start->name);
#else
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
#endif
  }
  start->body();
  THREAD_NAME = nullptr;
}

#ifdef _WIN32
unsigned __stdcall entry(void* arg) {
  run_start(static_cast<Start*>(arg));
  return 0;
}
std::string last_error_text(int code) {
  char* text = nullptr;
  FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = text ? text : "error " + std::to_string(code);
  LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}
#else
void* entry(void* arg) {
  run_start(static_cast<Start*>(arg));
  return nullptr;
}
#endif

}  // namespace

struct Thread::Handle {
#ifdef _WIN32
  HANDLE native = nullptr;
#else
  pthread_t native{};
#endif
};

Thread::Thread() = default;
Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable()) join();
    handle_ = std::move(other.handle_);
  }
  return *this;
}
Thread::~Thread() {
  if (joinable()) join();
}

std::expected<Thread, std::string> Thread::spawn(std::string name, std::function<void()> body,
                                                 std::size_t stack_size) {
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
  auto handle = std::make_unique<Handle>();
#ifdef _WIN32
  uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), entry, start.get(),
                               stack_size ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (h == 0)
    return std::unexpected(last_error_text(errno == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY
                                                           : static_cast<int>(GetLastError())));
  handle->native = reinterpret_cast<HANDLE>(h);
#else
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = stack_size ? pthread_attr_setstacksize(&attr, stack_size) : 0;
  if (rc == 0) rc = pthread_create(&handle->native, &attr, entry, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
#endif
  (void)start.release();  // the new thread owns it now
  Thread thread;
  thread.handle_ = std::move(handle);
  return thread;
}

void Thread::join() {
  if (!handle_) return;
#ifdef _WIN32
  WaitForSingleObject(handle_->native, INFINITE);
  CloseHandle(handle_->native);
#else
  pthread_join(handle_->native, nullptr);
#endif
  handle_.reset();
}

void Thread::detach() {
  if (!handle_) return;
#ifdef _WIN32
  CloseHandle(handle_->native);
#else
  pthread_detach(handle_->native);
#endif
  handle_.reset();
}

const std::string& current_thread_name() {
  static const std::string unnamed;
  return THREAD_NAME ? *THREAD_NAME : unnamed;
}

}  // namespace platform
