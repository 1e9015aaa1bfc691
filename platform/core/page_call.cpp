#include "platform/core/page_call.hpp"

#include "platform/core/app_core.hpp"
#include "platform/core/bridge_protocol.hpp"
#include "platform/core/command.hpp"
#include "platform/core/origin.hpp"
#include "platform/core/permissions.hpp"

namespace platform {
namespace {

using SharedAnswer = std::shared_ptr<const PageCallAnswer>;

// After the worker: the answer goes back to the UI thread, where the backend
// sends it; when the loop has gone nobody takes it. A backend that takes
// answers on any thread gets it at once.
void deliver_answer(const PageCallSteps& steps, const SharedAnswer& answer, HttpResponse response) {
  if (answer->takes_any_thread()) return (*answer)(std::move(response));
  (void)steps.on_ui(
      [answer, response = std::move(response)]() mutable { (*answer)(std::move(response)); });
}

// UI thread: the command with its arguments.
void run_command(const std::shared_ptr<const PageCallSteps>& steps, Invocation call,
                 const std::optional<std::string>& origin, const SharedAnswer& answer) {
  std::string command = call.command;
  Responder responder(std::move(command), [steps, origin, answer](Reply reply) {
    // Encoded where the answer was given, so the UI thread only sends it; a raw
    // answer's bytes move all the way to the backend.
    deliver_answer(*steps, answer, to_http_response(encode_reply(std::move(reply)), origin));
  });
  steps->dispatch(std::move(call), std::move(responder));
}

// Worker thread: the parse, then the command on the UI thread.
void parse_and_dispatch(const std::shared_ptr<const PageCallSteps>& steps, Invocation call,
                        const std::string& body, const std::optional<std::string>& origin,
                        const SharedAnswer& answer) {
  auto args = parse_invoke_body(body);
  if (!args)
    return deliver_answer(*steps, answer, to_http_response(refusal(400, args.error()), origin));
  call.args = std::move(*args);
  (void)steps->on_ui([steps, call = std::move(call), origin, answer]() mutable {
    run_command(steps, std::move(call), origin, answer);
  });
}

// What the bridge sends for a call without arguments (or a body left empty):
// its arguments are known without a parse, so the call needs no trip to a
// worker and back, which is most of what a page polling such a command costs
// the UI thread.
bool without_arguments(const std::string& body) {
  return body.empty() || body == "{}";
}

}  // namespace

HttpResponse to_http_response(const HttpAnswer& answer, const std::optional<std::string>& origin) {
  return to_http_response(HttpAnswer(answer), origin);
}

HttpResponse to_http_response(HttpAnswer&& answer, const std::optional<std::string>& origin) {
  HttpResponse response{answer.status, std::move(answer.reason), {}, std::move(answer.body)};
  response.headers.reserve(5);
  const std::string kind_header(REPLY_KIND_HEADER);
  response.headers.emplace_back("Content-Type", std::move(answer.content_type));
  // The page's own origin may read the answer (a refusal included); CORS keeps
  // every other origin from reading what a command would answer.
  if (origin && !origin->empty())
    response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
  response.headers.emplace_back("Access-Control-Expose-Headers", kind_header);
  response.headers.emplace_back("Cache-Control", "no-store");
  response.headers.emplace_back(kind_header, std::move(answer.kind));
  return response;
}

void serve_page_call(const std::shared_ptr<const PageCallSteps>& steps,
                     const std::string& window_label, PageCallRequest request,
                     PageCallAnswer answer) {
  const std::optional<std::string>& origin = request.origin;
  auto refuse = [&](const HttpAnswer& refused) { answer(to_http_response(refused, origin)); };
  const CallerFacts facts{request.method, origin, origin_of(request.page_url), true};
  if (auto allowed = check_caller(facts); !allowed) return refuse(allowed.error());
  auto command = command_from_path(request.path);
  if (!command) return refuse(command.error());
  if (request.body.size() > MAX_INVOKE_BODY) return refuse(refusal(400, body_too_large_text()));

  // The grant check needs no arguments, so a command nobody may call is
  // refused before its body is looked at.
  Invocation call{std::move(*command), Json::object(), window_label, request.page_url};
  if (!steps->permitted(call))
    return refuse(encode_reply(ErrorReply{Json(command_not_allowed(call))}));

  auto shared = std::make_shared<const PageCallAnswer>(std::move(answer));
  if (without_arguments(request.body)) return run_command(steps, std::move(call), origin, shared);
  const bool taken = steps->off_ui(
      [steps, call = std::move(call), body = std::move(request.body), origin, shared]() mutable {
        parse_and_dispatch(steps, std::move(call), body, origin, shared);
      });
  if (!taken) (*shared)(to_http_response(refusal(400, "the application is shutting down"), origin));
}

std::shared_ptr<const PageCallSteps> page_call_steps(const std::weak_ptr<AppCore>& app) {
  auto steps = std::make_shared<PageCallSteps>();
  steps->permitted = [app](const Invocation& call) {
    auto inner = app.lock();
    return inner && call_permitted(inner->context.grants, call);
  };
  steps->off_ui = [app](std::function<void()> work) {
    auto inner = app.lock();
    return inner && inner->parsers.spawn(std::move(work)).has_value();
  };
  // The backend, not the application, carries work back: a worker must never
  // hold the last reference to the application (its end joins the workers).
  std::weak_ptr<Backend> backend;
  if (auto inner = app.lock()) backend = inner->backend;
  steps->on_ui = [backend](std::function<void()> work) {
    auto loop = backend.lock();
    return loop && loop->post(std::move(work)).has_value();
  };
  steps->dispatch = [app](Invocation call, Responder reply) {
    if (auto inner = app.lock()) inner->dispatch(std::move(call), std::move(reply));
  };
  return steps;
}

}  // namespace platform
