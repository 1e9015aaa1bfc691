/*
 * Lets test threads drive a program's windows: a call posts a task to the UI thread, waits for it
 * with a time limit and takes the result from a shared Outcome. Tasks hold the backend weakly and
 * look the window up by label when they run, so one closed meanwhile counts as missing. What the
 * program asks of a window goes the other way, through Window into the WindowState that tests copy
 * out. mutex_ guards the window map and the loop's flags; it is released before a window's hooks
 * run, because hooks can call back into the backend.
 */
#include "platform/headless/headless.hpp"

#include <cctype>

#include "platform/core/bridge_protocol.hpp"
#include "platform/core/command.hpp"
#include "platform/core/origin.hpp"

namespace platform::headless {
namespace {

// A result the UI thread hands to a waiting test thread. It lives as long as
// either side holds it, so a task that runs after its caller gave up writes
// into it harmlessly.
template <class T>
struct Outcome {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<T> value;

  // The first value stays and later ones are ignored. on_ui_and_wait relies on this: after a
  // finished task has set true, its Settler still sets false on destruction, and the waiter must
  // read true.
  void set(T v) {
    std::lock_guard lock(mutex);
    if (!value) value = std::move(v);
    done.notify_all();
  }
  // A value set before the wait began counts at once, since the predicate is tested first. The
  // result is a copy, so the value stays for later readers; nullopt means the time ran out.
  std::optional<T> wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    done.wait_for(lock, timeout, [&] { return value.has_value(); });
    return value;
  }
};

// Inside a posted task: sets `dropped` when the task is destroyed unrun (the
// loop ended first), so the waiter hears of it at once.
template <class T>
struct Settler {
  std::shared_ptr<Outcome<T>> outcome;
  T dropped;
  Settler(std::shared_ptr<Outcome<T>> o, T d) : outcome(std::move(o)), dropped(std::move(d)) {}
  // A copy would settle the outcome at its own destruction, perhaps while the task is still
  // queued. Holders share one Settler through a shared_ptr instead, and the last of them to go
  // settles it.
  Settler(const Settler&) = delete;
  Settler& operator=(const Settler&) = delete;
  ~Settler() { outcome->set(std::move(dropped)); }
};

}  // namespace

// The engine side of one window: records what the program asks of it.
class HeadlessBackend::Window final : public BackendWindow {
 public:
  Window(std::weak_ptr<HeadlessBackend> backend, std::string label)
      : backend_(std::move(backend)), label_(std::move(label)) {}

  void set_title(const std::string& title) override {
    with_state([&](WindowState& s) {
      s.title = title;
      // The title given at creation is not in the history: create_window sets only `title`.
      s.title_history.push_back(title);
      s.requests.push_back("title:" + title);
    });
  }
  void set_overlay_icon(const std::optional<OverlayIcon>& overlay) override {
    with_state([&](WindowState& s) {
      s.overlay = overlay ? std::optional(overlay->image) : std::nullopt;
      s.overlay_description = overlay ? overlay->description : std::string();
      // Comes after the assignment, so that a removal enters the history as nullopt.
      s.overlay_history.push_back(s.overlay);
      s.requests.push_back(overlay ? "overlay:set" : "overlay:remove");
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
  void reload() override {
    with_state([](WindowState& s) {
      ++s.reload_count;
      s.requests.push_back("reload");
    });
  }
  std::expected<void, std::string> navigate(const std::string& url) override {
    with_state([&](WindowState& s) {
      s.navigations.push_back(url);
      s.requests.push_back("navigate:" + url);
    });
    // Success even when the backend or the slot is gone, as with_state does not tell whether it
    // found them.
    return {};
  }
  std::expected<void, std::string> show_alternate_content(const std::string& url,
                                                          const std::string& html) override {
    with_state([&](WindowState& s) {
      s.alternate_contents.emplace_back(url, html);
      s.requests.push_back("alternate:" + url);
    });
    return {};
  }
  // Only records the question and queues its answer; answer_question calls the oldest one later.
  // The queue belongs to the UI thread and is therefore used without mutex_.
  void ask_permission(const PermissionRequest& request, PermissionAnswer answer) override {
    with_state([&](WindowState& s) { s.questions.push_back(request); });
    if (auto backend = backend_.lock()) {
      backend->open_questions_[label_].push_back(std::move(answer));
    }
  }

 private:
  // Runs `f` with mutex_ held, so `f` must not call anything that locks it again. A closed window
  // keeps its slot, so requests made after closing are still recorded.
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

// identifier_ is kept only when the claim succeeded, because close_loop and the destructor release
// whatever it names; a secondary thus never gives up the primary's claim.
std::expected<InstanceRole, std::string> HeadlessBackend::acquire_single_instance(
    const std::string& identifier, std::function<void(SecondInstance)> on_second) {
  if (system_->claim_or_forward(identifier, this, std::move(on_second), {args_, cwd_})) {
    identifier_ = identifier;
    return InstanceRole::Primary;
  }
  return InstanceRole::Secondary;
}

// Holds a plain `this`, so it must not be called once the backend is destroyed.
UiQueue::Wake HeadlessBackend::loop_wake() {
  return [this] {
    std::lock_guard lock(mutex_);
    woken_ = true;
    changed_.notify_all();
    return true;
  };
}

void HeadlessBackend::pump() {
  std::unique_lock lock(mutex_);
  running_ = true;
  changed_.notify_all();
  // The quit request is looked at only after a wake-up, so whoever requests it must wake the loop
  // too.
  while (!quit_requested()) {
    changed_.wait(lock, [&] { return woken_; });
    // Cleared before the tasks run: a task posted meanwhile sets it again and the next wait
    // returns at once. Clearing it afterwards would lose that wake-up and leave the task lying.
    woken_ = false;
    // Tasks take mutex_ themselves, through slot() for instance, and would deadlock if it were
    // still held here.
    lock.unlock();
    run_ui_tasks();
    lock.lock();
  }
}

void HeadlessBackend::close_loop() {
  // A primary that has ended no longer takes second copies.
  if (identifier_) system_->release(*identifier_, this);
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  // Questions nobody answered are dropped without calling their answers.
  open_questions_.clear();
  network_watcher_ = nullptr;
}

void HeadlessBackend::watch_network(std::function<void(bool available)> changed) {
  network_watcher_ = std::move(changed);
}

bool HeadlessBackend::network_changed(bool available) {
  auto watched = std::make_shared<Outcome<bool>>();
  auto weak = weak_from_this();
  const bool ran = on_ui_and_wait([weak, watched, available] {
    auto self = weak.lock();
    auto watcher = self ? self->network_watcher_ : nullptr;  // a copy: it may stop the loop
    watched->set(static_cast<bool>(watcher));
    if (watcher) watcher(available);
  });
  // Read without its lock: when `ran` is true the task has finished, and the wait inside
  // on_ui_and_wait orders this read after its write. After a timeout `ran` is false and the value
  // is not touched.
  return ran && watched->value.value_or(false);
}

void HeadlessBackend::load_failure(const std::string& label, const LoadFailure& failure) {
  on_with_window(label, [failure](WindowSlot& window) {
    // Calling an empty std::function throws, so a hook the window left unset is skipped.
    if (window.events.load_failed) window.events.load_failed(failure);
  });
}

std::expected<std::unique_ptr<BackendWindow>, std::string> HeadlessBackend::create_window(
    const WindowOptions& options, WindowEvents events) {
  auto slot = std::make_shared<WindowSlot>();
  slot->events = std::move(events);
  slot->state.options = options;
  slot->state.title = options.title;
  {
    std::lock_guard lock(mutex_);
    if (!ui_thread().on_ui_thread()) {
      return std::unexpected(std::string("windows are created on the UI thread"));
    }
    // Replaces an earlier window of the same label. Window objects find their slot by label, so
    // one left over from the earlier window would then record into this slot.
    windows_[options.label] = slot;
  }
  return std::make_unique<Window>(weak_from_this(), options.label);
}

std::expected<void, std::string> HeadlessBackend::open_outside(const std::string& url) {
  return system_->open(url);
}

bool HeadlessBackend::wait_running(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // running_ stays true after the loop has ended, so a program that ran and finished still gives
  // true; false means the loop had not started when the wait stopped.
  return changed_.wait_for(lock, timeout, [&] { return running_ || ended_; }) && running_;
}

void HeadlessBackend::program_ended() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

bool HeadlessBackend::on_ui_and_wait(std::function<void()> fn) {
  {
    // Before the loop runs (or after it ended) nothing would ever take the task.
    std::lock_guard lock(mutex_);
    if (!running_ || ended_) return false;
  }
  auto outcome = std::make_shared<Outcome<bool>>();
  auto settler = std::make_shared<Settler<bool>>(outcome, false);
  if (!post([fn = std::move(fn), settler] {
        fn();
        // Comes before the Settler's own false, and so decides the result, only if `fn` returned.
        settler->outcome->set(true);
      })) {
    return false;
  }
  // Leaves the task as the only holder. Otherwise a task dropped unrun would not destroy the
  // Settler, and the wait below would last the whole TIMEOUT.
  settler.reset();
  return outcome->wait(TIMEOUT).value_or(false);
}

// The pointer is used after the lock is released. That works on the UI thread because
// create_window, the one place that changes the map, runs there too.
HeadlessBackend::WindowSlot* HeadlessBackend::slot(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() || it->second->state.closed ? nullptr : it->second.get();
}

Reply HeadlessBackend::invoke(const std::string& label, const std::string& page_url,
                              const std::string& command, Json args) {
  auto answer = std::make_shared<Outcome<Reply>>();
  if (!invoke_async(label, page_url, command, std::move(args),
                    [answer](Reply reply) { answer->set(std::move(reply)); })) {
    return ErrorReply{Json("the UI loop has ended")};
  }
  // A second wait, with its own TIMEOUT: the first ended when the invoke hook returned, but a
  // command may answer later than that.
  auto got = answer->wait(TIMEOUT);
  if (!got) return ErrorReply{Json("no answer within the test's time limit")};
  return *got;
}

Reply HeadlessBackend::invoke(const std::string& label, const std::string& page_url,
                              const std::string& command) {
  return invoke(label, page_url, command, Json::object());
}

bool HeadlessBackend::invoke_async(const std::string& label, const std::string& page_url,
                                   const std::string& command, Json args,
                                   std::function<void(Reply)> on_reply) {
  auto weak = weak_from_this();
  return on_ui_and_wait([weak, label, page_url, command, args = std::move(args),
                         on_reply = std::move(on_reply)]() mutable {
    // Built before the window is looked up, so that a missing window is also reported through
    // `on_reply`. invoke_async then still returns true, since the task did run.
    Responder reply(command, std::move(on_reply));
    auto self = weak.lock();
    WindowSlot* window = self ? self->slot(label) : nullptr;
    if (!window) {
      reply.error("no window labelled " + label);
      return;
    }
    window->events.invoke(Invocation{command, args, label, page_url}, reply);
  });
}

Reply HeadlessBackend::invoke_body(const std::string& label, const std::string& page_url,
                                   const std::string& command, std::string_view body) {
  std::string path = "/";
  // Percent-encodes the command into one path segment: "a:b" becomes "/a%3Ab", as ':' is 0x3A,
  // giving HEX[3] and HEX[10]. The bytes are taken as unsigned because a negative char would be
  // invalid for isalnum and would index outside HEX.
  for (unsigned char c : command) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    if (std::isalnum(c) || c == '_' || c == '-') {
      path += static_cast<char>(c);
    } else {
      path += {'%', HEX[c >> 4], HEX[c & 15]};
    }
  }
  auto response = page_call(
      label, PageCallRequest{"POST", origin_of(page_url), page_url, path, std::string(body)});
  if (!response) return ErrorReply{Json("no answer within the test's time limit")};
  std::string kind;
  for (const auto& [name, value] : response->headers) {
    if (name == REPLY_KIND_HEADER) kind = value;
  }
  // Decided before parsing, since a raw body need not be JSON.
  if (kind == "raw") return RawReply{response->body};
  Json value = Json::parse(response->body.begin(), response->body.end(), nullptr, false);
  if (kind == "json") return JsonReply{std::move(value)};
  // Any other kind, a missing header included, counts as an error.
  return ErrorReply{std::move(value)};
}

std::optional<HttpResponse> HeadlessBackend::page_call(const std::string& label,
                                                       PageCallRequest request) {
  auto answer = std::make_shared<Outcome<std::optional<HttpResponse>>>();
  auto weak = weak_from_this();
  bool posted = on_ui_and_wait([weak, answer, label, request = std::move(request)]() mutable {
    auto self = weak.lock();
    WindowSlot* window = self ? self->slot(label) : nullptr;
    // Settled at once, so that the caller does not sit out TIMEOUT for a window that cannot
    // answer.
    if (!window || !window->events.page_call) return answer->set(std::nullopt);
    // Like an engine's request object, the answer is dropped unsent when the
    // loop ends before the core gives it.
    auto settler = std::make_shared<Settler<std::optional<HttpResponse>>>(answer, std::nullopt);
    window->events.page_call(std::move(request), [settler](HttpResponse response) {
      settler->outcome->set(std::move(response));
    });
  });
  if (!posted) return std::nullopt;
  // Two layers collapse here: the outer one is empty when the time ran out, the inner one when the
  // call was settled without a response.
  return answer->wait(TIMEOUT).value_or(std::nullopt);
}

std::optional<bool> HeadlessBackend::navigation(const std::string& label, const std::string& url) {
  return navigation(label, NavigationRequest{url, false, false});
}

std::optional<bool> HeadlessBackend::navigation(const std::string& label,
                                                const NavigationRequest& request) {
  auto answer = std::make_shared<Outcome<std::optional<bool>>>();
  auto weak = weak_from_this();
  const bool ran = on_ui_and_wait([weak, answer, label, request] {
    auto self = weak.lock();
    WindowSlot* window = self ? self->slot(label) : nullptr;
    // The hook decides before it returns, so unlike page_call this needs no second wait.
    answer->set(window ? std::optional(window->events.navigation(request)) : std::nullopt);
  });
  return ran ? answer->value.value_or(std::nullopt) : std::nullopt;
}

void HeadlessBackend::page_load(const std::string& label, const std::string& url,
                                PageLoadEvent kind) {
  on_with_window(label, [url, kind](WindowSlot& window) { window.events.page_load(url, kind); });
}

void HeadlessBackend::renderer_gone(const std::string& label, const std::string& reason) {
  on_with_window(label, [reason](WindowSlot& window) {
    if (window.events.renderer_gone) window.events.renderer_gone(reason);
  });
}

void HeadlessBackend::new_window_request(const std::string& label, const std::string& url,
                                         bool user_gesture) {
  on_with_window(label, [request = NewWindowRequest{url, user_gesture}](WindowSlot& window) {
    window.events.new_window(request);
  });
}

std::optional<bool> HeadlessBackend::permission_request(const std::string& label,
                                                        const PermissionRequest& request) {
  auto answer = std::make_shared<Outcome<std::optional<bool>>>();
  auto weak = weak_from_this();
  on_with_window(label, [weak, answer, request](WindowSlot& window) {
    // May be called long after permission_request has returned. Nobody reads `answer` then, but
    // the decision still reaches permission_answers_.
    window.events.permission(request, [weak, answer](bool allow) {
      answer->set(allow);
      if (auto self = weak.lock()) {
        std::lock_guard lock(self->mutex_);
        self->permission_answers_.push_back(allow);
      }
    });
  });
  // Does not wait for an answer: none by now means the question is still open, or no such window
  // was found. The lock is needed because a late answer may be arriving.
  std::lock_guard lock(answer->mutex);
  return answer->value.value_or(std::nullopt);
}

void HeadlessBackend::answer_question(const std::string& label, std::optional<bool> allow) {
  auto weak = weak_from_this();
  on_ui_and_wait([weak, label, allow] {
    auto self = weak.lock();
    if (!self) return;
    auto& open = self->open_questions_[label];
    if (open.empty()) return;
    auto answer = std::move(open.front());
    // Taken off the queue before the call, because the answer may lead the program to ask again
    // and change the queue.
    open.pop_front();
    answer(allow);
  });
}

std::vector<bool> HeadlessBackend::permission_answers() {
  // Must come before the lock, as flush takes mutex_ itself. Once the loop has ended it returns at
  // once, and what was gathered can still be read.
  flush();
  std::lock_guard lock(mutex_);
  return permission_answers_;
}

void HeadlessBackend::create_windows_later(bool later) {
  windows_later_ = later;
}

void HeadlessBackend::release_windows(std::optional<std::string> error) {
  auto weak = weak_from_this();
  on_ui_and_wait([weak, error] {
    auto self = weak.lock();
    if (!self) return;
    // Collected first and reported without the lock, because a ready hook may create another
    // window, which locks mutex_ and changes the map. Such a window waits for the next release.
    std::vector<std::shared_ptr<WindowSlot>> slots;
    {
      std::lock_guard lock(self->mutex_);
      for (auto& [label, slot] : self->windows_) {
        if (!slot->released && !slot->state.closed) slots.push_back(slot);
      }
    }
    for (auto& slot : slots) {
      // Marked even without a ready hook, so each slot is handled once: a second call reports only
      // the windows created since.
      slot->released = true;
      if (!slot->events.ready) continue;
      if (error) {
        slot->events.ready(std::unexpected(*error));
      } else {
        slot->events.ready({});
      }
    }
  });
}

void HeadlessBackend::close_window(const std::string& label) {
  auto weak = weak_from_this();
  on_ui_and_wait([weak, label] {
    auto self = weak.lock();
    WindowSlot* window = self ? self->slot(label) : nullptr;
    if (!window) return;
    {
      std::lock_guard lock(self->mutex_);
      // Set before the hook runs, so that slot() already treats the window as gone; a second
      // close_window then finds nothing and does not repeat the hook.
      window->state.closed = true;
    }
    window->events.closed();
  });
}

void HeadlessBackend::flush() {
  on_ui_and_wait([] {});
}

// A missing window is skipped silently, so callers that must report it need a result which stays
// empty unless `action` ran.
void HeadlessBackend::on_with_window(const std::string& label,
                                     std::function<void(WindowSlot&)> action) {
  auto weak = weak_from_this();
  on_ui_and_wait([weak, label, action = std::move(action)] {
    auto self = weak.lock();
    if (WindowSlot* window = self ? self->slot(label) : nullptr) action(*window);
  });
}

// Closed windows are included, with `closed` set, so their last state can still be checked;
// window_labels leaves them out.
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
