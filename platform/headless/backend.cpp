#include <future>

#include "platform/headless/headless.hpp"

namespace platform::headless {

// The engine side of one window: records what the program asks of it.
class HeadlessBackend::Window final : public BackendWindow {
 public:
  Window(std::weak_ptr<HeadlessBackend> backend, std::string label)
      : backend_(std::move(backend)), label_(std::move(label)) {}

  void set_title(const std::string& title) override {
    with_state([&](WindowState& s) {
      s.title = title;
      s.title_history.push_back(title);
      s.requests.push_back("title:" + title);
    });
  }
  void set_overlay_icon(const std::optional<Image>& image) override {
    with_state([&](WindowState& s) {
      s.overlay = image;
      s.overlay_history.push_back(image);
      s.requests.push_back(image ? "overlay:set" : "overlay:remove");
    });
  }
  void unminimize() override {
    with_state([](WindowState& s) {
      ++s.unminimize_count;
      s.requests.push_back("unminimize");
    });
  }
  void focus() override {
    with_state([](WindowState& s) {
      ++s.focus_count;
      s.requests.push_back("focus");
    });
  }
  std::expected<void, std::string> navigate(const std::string& url) override {
    with_state([&](WindowState& s) {
      s.navigations.push_back(url);
      s.requests.push_back("navigate:" + url);
    });
    return {};
  }

 private:
  template <class F>
  void with_state(F&& f) {
    auto backend = backend_.lock();
    if (!backend) return;
    std::lock_guard lock(backend->mutex_);
    auto it = backend->windows_.find(label_);
    if (it != backend->windows_.end()) f(it->second->state);
  }
  std::weak_ptr<HeadlessBackend> backend_;
  std::string label_;
};

HeadlessBackend::HeadlessBackend(std::shared_ptr<System> system, std::vector<std::string> args,
                                 std::string cwd)
    : system_(std::move(system)), args_(std::move(args)), cwd_(std::move(cwd)) {}

HeadlessBackend::~HeadlessBackend() {
  if (identifier_) system_->release(*identifier_, this);
}

std::expected<InstanceRole, std::string> HeadlessBackend::acquire_single_instance(
    const std::string& identifier, std::function<void(SecondInstance)> on_second) {
  if (system_->claim_or_forward(identifier, this, std::move(on_second), {args_, cwd_})) {
    identifier_ = identifier;
    return InstanceRole::Primary;
  }
  return InstanceRole::Secondary;
}

std::expected<void, std::string> HeadlessBackend::run(
    const std::function<std::expected<void, std::string>()>& setup) {
  {
    std::lock_guard lock(mutex_);
    ui_thread_ = std::this_thread::get_id();
  }
  auto finish = [&] {
    // A primary that has ended no longer takes second copies.
    if (identifier_) system_->release(*identifier_, this);
    std::lock_guard lock(mutex_);
    ended_ = true;
    queue_.clear();
    changed_.notify_all();
  };
  auto ok = setup();
  if (!ok) {
    finish();
    return ok;
  }
  std::unique_lock lock(mutex_);
  running_ = true;
  changed_.notify_all();
  while (true) {
    changed_.wait(lock, [&] { return quit_ || !queue_.empty(); });
    if (queue_.empty()) break;  // quit, and everything queued before it has run
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
  lock.unlock();
  finish();
  return {};
}

void HeadlessBackend::quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  changed_.notify_all();
}

std::expected<void, std::string> HeadlessBackend::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (ended_) return std::unexpected(std::string("the UI loop has ended"));
  queue_.push_back(std::move(task));
  changed_.notify_all();
  return {};
}

std::expected<std::unique_ptr<BackendWindow>, std::string> HeadlessBackend::create_window(
    const WindowSpec& spec, WindowEvents events) {
  auto slot = std::make_shared<WindowSlot>();
  slot->events = std::move(events);
  slot->state.spec = spec;
  slot->state.title = spec.title;
  {
    std::lock_guard lock(mutex_);
    if (std::this_thread::get_id() != ui_thread_) {
      return std::unexpected(std::string("windows are created on the UI thread"));
    }
    windows_[spec.label] = slot;
  }
  return std::make_unique<Window>(weak_from_this(), spec.label);
}

std::expected<void, std::string> HeadlessBackend::open_outside(const std::string& url) {
  return system_->open(url);
}

bool HeadlessBackend::wait_running(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return running_ || ended_; }) && running_;
}

bool HeadlessBackend::on_ui_and_wait(std::function<void()> fn) {
  {
    // Before the loop runs (or after it ended) nothing would ever take the task.
    std::lock_guard lock(mutex_);
    if (!running_ || ended_) return false;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  if (!post([fn = std::move(fn), done] {
        fn();
        done->set_value();
      })) {
    return false;
  }
  return future.wait_for(TIMEOUT) == std::future_status::ready;
}

HeadlessBackend::WindowSlot* HeadlessBackend::slot(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() || it->second->state.closed ? nullptr : it->second.get();
}

Reply HeadlessBackend::invoke(const std::string& label, const std::string& page_url,
                              const std::string& command, Json args) {
  auto answer = std::make_shared<std::promise<Reply>>();
  auto future = answer->get_future();
  bool posted = on_ui_and_wait([&, answer] {
    Responder reply(command, [answer](Reply r) { answer->set_value(std::move(r)); });
    WindowSlot* window = slot(label);
    if (!window) {
      reply.error("no window labelled " + label);
      return;
    }
    window->events.invoke(Invocation{command, std::move(args), label, page_url}, reply);
  });
  if (!posted) return ErrorReply{Json("the UI loop has ended")};
  if (future.wait_for(TIMEOUT) != std::future_status::ready) {
    return ErrorReply{Json("no answer within the test's time limit")};
  }
  return future.get();
}

Reply HeadlessBackend::invoke_body(const std::string& label, const std::string& page_url,
                                   const std::string& command, std::string_view body) {
  auto args = parse_invoke_body(body);
  if (!args) return ErrorReply{Json(args.error())};
  return invoke(label, page_url, command, std::move(*args));
}

std::optional<bool> HeadlessBackend::navigation(const std::string& label, const std::string& url) {
  std::optional<bool> answer;
  on_ui_and_wait([&] {
    if (WindowSlot* window = slot(label)) answer = window->events.navigation(url);
  });
  return answer;
}

void HeadlessBackend::page_load(const std::string& label, const std::string& url,
                                PageLoadEvent kind) {
  on_ui_and_wait([&] {
    if (WindowSlot* window = slot(label)) window->events.page_load(url, kind);
  });
}

void HeadlessBackend::new_window_request(const std::string& label, const std::string& url) {
  on_ui_and_wait([&] {
    if (WindowSlot* window = slot(label)) window->events.new_window(url);
  });
}

void HeadlessBackend::close_window(const std::string& label) {
  on_ui_and_wait([&] {
    WindowSlot* window = slot(label);
    if (!window) return;
    {
      std::lock_guard lock(mutex_);
      window->state.closed = true;
    }
    window->events.closed();
  });
}

void HeadlessBackend::flush() {
  on_ui_and_wait([] {});
}

std::optional<WindowState> HeadlessBackend::window(const std::string& label) {
  flush();
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second->state;
}

std::vector<std::string> HeadlessBackend::window_labels() {
  flush();
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, slot] : windows_) {
    if (!slot->state.closed) labels.push_back(label);
  }
  return labels;
}

}  // namespace platform::headless
