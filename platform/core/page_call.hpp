// One page call from request to response, for every backend: the backend hands
// over what the engine says about the request and sends back the complete HTTP
// response it gets. Who may call, which command, the grant, the body limit, the
// parse and the response headers are decided here, once.
//
// Threads. serve_page_call runs on the UI thread and does only cheap checks
// there; the body is parsed by a worker, and only for a call whose command the
// grants permit. The command then runs on the UI thread, and its answer, from
// whichever thread gives it, reaches the backend on the UI thread, unless the
// backend takes it on any thread (PageCallAnswer::from_any_thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/core/command_fwd.hpp"

namespace platform {

// A page call as the engine delivered it; the page chose only path and body.
struct PageCallRequest {
  std::string method;
  std::optional<std::string> origin;  // the Origin header; nullopt when the request had none
  std::string page_url;               // the document the web view shows, from the engine
  std::string path;                   // "/<percent-encoded command>"
  // The body, or its first MAX_INVOKE_BODY + 1 bytes: a backend may stop
  // reading there, since one byte past the limit already refuses the call.
  std::string body;
};

struct HttpResponse {
  unsigned status = 200;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::vector<uint8_t> body;
};

// Sends the response for one request; called once. On the UI thread, unless
// the backend made it with from_any_thread: then on whichever thread gives the
// answer, which spares an answer from a worker its trip through the UI loop.
// When the loop ends first, a UI-thread answer is destroyed uncalled; one of
// any thread may still be called, later than the loop.
class PageCallAnswer {
 public:
  using Send = std::function<void(HttpResponse)>;

  // An answer the backend takes on the UI thread only; a callable converts.
  template <typename F>
  requires std::is_invocable_v<F&, HttpResponse> &&
      (!std::is_same_v<std::remove_cvref_t<F>, PageCallAnswer>)PageCallAnswer(F&& send)
      : send_(std::forward<F>(send)) {}

  static PageCallAnswer from_any_thread(Send send) {
    PageCallAnswer answer(std::move(send));
    answer.any_thread_ = true;
    return answer;
  }

  void operator()(HttpResponse response) const { send_(std::move(response)); }
  bool takes_any_thread() const { return any_thread_; }

 private:
  Send send_;
  bool any_thread_ = false;
};

// What the pipeline needs from the application; the core fills it in, tests
// may put stand-ins in.
struct PageCallSteps {
  // Whether some grant lets the call's command run for its window and page
  // (the call carries no arguments yet).
  std::function<bool(const Invocation&)> permitted;
  // Runs `work` on a worker thread; false when it was not taken.
  std::function<bool(std::function<void()> work)> off_ui;
  // Runs `work` on the UI thread, in order; false once the loop has gone.
  std::function<bool(std::function<void()> work)> on_ui;
  // Runs a permitted call with its parsed arguments. UI thread.
  std::function<void(Invocation, Responder)> dispatch;
};

// UI thread. `window_label` names the window whose web view sent the request.
void serve_page_call(const std::shared_ptr<const PageCallSteps>& steps,
                     const std::string& window_label, PageCallRequest request,
                     PageCallAnswer answer);

struct HttpAnswer;
// `answer` with the headers every page-call response carries: its content type
// and reply kind, no caching, and the calling origin may read it.
HttpResponse to_http_response(const HttpAnswer& answer, const std::optional<std::string>& origin);
// The same response; the answer's body moves into it instead of being copied.
HttpResponse to_http_response(HttpAnswer&& answer, const std::optional<std::string>& origin);

// The page-call steps of the application `app` (the core's grants, workers,
// UI loop and routing).
struct AppCore;
std::shared_ptr<const PageCallSteps> page_call_steps(const std::weak_ptr<AppCore>& app);

}  // namespace platform
