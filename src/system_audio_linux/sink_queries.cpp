#include "src/system_audio_linux/sink_queries.hpp"

#include <optional>

namespace talvoro::audio::pulse {
namespace {

struct ServerInfoReply {
  bool answered = false;
  std::optional<std::string> default_sink;
};

void on_server_info(pa_context* /*context*/, const pa_server_info* info, void* userdata) {
  auto* reply = static_cast<ServerInfoReply*>(userdata);
  reply->answered = info != nullptr;
  if (info != nullptr && info->default_sink_name != nullptr && *info->default_sink_name != '\0')
    reply->default_sink = info->default_sink_name;
}

struct SinkInfoReply {
  std::optional<SinkInfo> sink;
  ErrorCode error = PA_OK;
};

// Called once per matching sink and then once more with eol > 0; eol < 0 reports an
// error (PA_ERR_NOENTITY for an unknown name).
void on_sink_info(pa_context* context, const pa_sink_info* info, int eol, void* userdata) {
  auto* reply = static_cast<SinkInfoReply*>(userdata);
  if (eol < 0) {
    reply->error = pa_context_errno(context);
    return;
  }
  if (info == nullptr || reply->sink) return;
  SinkInfo sink;
  sink.name = info->name != nullptr ? info->name : "";
  sink.monitor_source = info->monitor_source_name != nullptr ? info->monitor_source_name : "";
  sink.spec = info->sample_spec;
  sink.channel_map = info->channel_map;
  reply->sink = std::move(sink);
}

}  // namespace

std::expected<std::string, ErrorCode> query_default_sink_name(PulseConnection& connection,
                                                              Deadline deadline) {
  ServerInfoReply reply;
  auto done = connection.await(
      pa_context_get_server_info(connection.context(), on_server_info, &reply), deadline);
  if (!done) return std::unexpected(done.error());
  if (!reply.answered) return std::unexpected(connection.last_error());
  if (!reply.default_sink) return std::unexpected(PA_ERR_NOENTITY);
  return *std::move(reply.default_sink);
}

std::expected<SinkInfo, ErrorCode> query_sink(PulseConnection& connection, const std::string& name,
                                              Deadline deadline) {
  SinkInfoReply reply;
  auto done = connection.await(
      pa_context_get_sink_info_by_name(connection.context(), name.c_str(), on_sink_info, &reply),
      deadline);
  if (!done) return std::unexpected(done.error());
  if (reply.error != PA_OK) return std::unexpected(reply.error);
  if (!reply.sink || reply.sink->monitor_source.empty()) return std::unexpected(PA_ERR_NOENTITY);
  return *std::move(reply.sink);
}

}  // namespace talvoro::audio::pulse
