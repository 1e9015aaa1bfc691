// Routes the page's capture commands: the quick one answers at once, the others
// run on the task pool because they block (start up to 5 s, read up to 200 ms).
#include "platform/core/command.hpp"
#include "src/lib/capture_commands.hpp"

namespace talvoro {
namespace {

using platform::AppHandle;
using platform::Invocation;
using platform::Responder;

// The managed state a command takes as its parameter `name`.
template <class T>
T* state_param(const AppHandle& app, const Invocation& call, std::string_view name,
               const Responder& reply) {
  T* state = app.try_state<T>();
  if (!state) reply.error(platform::state_not_managed(call.command, name));
  return state;
}

// Starts and stops change what runs: they have their own lane, so that however
// many reads a page keeps in flight, a stop is answered at once.
void run_task(const AppHandle& app, const Responder& reply, std::function<void()> body,
              platform::TaskLane lane = platform::TaskLane::Ordinary) {
  if (auto spawned = app.spawn(std::move(body), lane); !spawned) reply.error(spawned.error());
}

void start_command(const AppHandle& app, const Invocation& call, const Responder& reply) {
  auto* state = state_param<MeetingCapture>(app, call, "state", reply);
  if (!state) return;
  run_task(
      app, reply,
      [=] {
        auto info = start_meeting_capture(app, *state);
        info ? reply.ok(info->to_json()) : reply.error(info.error());
      },
      platform::TaskLane::Control);
}

void read_command(const AppHandle& app, const Invocation& call, const Responder& reply) {
  auto* state = state_param<MeetingCapture>(app, call, "state", reply);
  if (!state) return;
  run_task(app, reply, [=] {
    auto chunk = read_meeting_capture(*state);
    chunk ? reply.raw(std::move(*chunk)) : reply.error(chunk.error());
  });
}

void stop_command(const AppHandle& app, const Invocation& call, const Responder& reply) {
  auto expected = platform::optional_u64_arg(call, "expected");
  if (!expected) {
    reply.error(expected.error());
    return;
  }
  run_task(
      app, reply,
      [=, expected = *expected] {
        stop_capture_now(app, expected);
        reply.ok(nullptr);
      },
      platform::TaskLane::Control);
}

}  // namespace

bool handle_capture_command(const AppHandle& app, const Invocation& call, const Responder& reply) {
  const std::string& name = call.command;
  if (name == "meeting_capture_supported") {
    reply.ok(true);
  } else if (name == "start_meeting_capture") {
    start_command(app, call, reply);
  } else if (name == "read_meeting_capture") {
    read_command(app, call, reply);
  } else if (name == "stop_meeting_capture") {
    stop_command(app, call, reply);
  } else {
    return false;
  }
  return true;
}

}  // namespace talvoro
