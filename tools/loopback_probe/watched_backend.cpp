#include "tools/loopback_probe/watched_backend.hpp"

#include <utility>

namespace talvoro::probe {
namespace {

class WatchedSession final : public audio::AudioSession {
 public:
  WatchedSession(std::unique_ptr<audio::AudioSession> inner, std::shared_ptr<SessionEvents> events)
      : inner_(std::move(inner)), events_(std::move(events)) {}

  std::uint32_t channels() const override { return inner_->channels(); }
  std::uint32_t rate() const override { return inner_->rate(); }
  std::expected<void, std::string> drain(pcm::FrameSink& out) override {
    return inner_->drain(out);
  }
  std::expected<bool, std::string> default_device_changed() override {
    auto changed = inner_->default_device_changed();
    if (changed && *changed) events_->push({SessionEvent::Kind::DeviceChanged});
    return changed;
  }
  void stop() override { inner_->stop(); }

 private:
  std::unique_ptr<audio::AudioSession> inner_;
  std::shared_ptr<SessionEvents> events_;
};

class WatchedBackend final : public audio::AudioBackend {
 public:
  WatchedBackend(std::unique_ptr<audio::AudioBackend> inner, std::shared_ptr<SessionEvents> events)
      : inner_(std::move(inner)), events_(std::move(events)) {}

  std::expected<std::unique_ptr<audio::AudioSession>, std::string> open_default() override {
    auto opened = inner_->open_default();
    if (!opened || !*opened) return opened;
    events_->push({SessionEvent::Kind::Opened, (*opened)->channels(), (*opened)->rate()});
    return std::make_unique<WatchedSession>(std::move(*opened), events_);
  }
  void watch_stop(audio::StopSignal signal) override { inner_->watch_stop(std::move(signal)); }

 private:
  std::unique_ptr<audio::AudioBackend> inner_;
  std::shared_ptr<SessionEvents> events_;
};

}  // namespace

void SessionEvents::push(SessionEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

std::vector<SessionEvent> SessionEvents::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(events_, {});
}

audio::BackendFactory watch_sessions(audio::BackendFactory inner,
                                     std::shared_ptr<SessionEvents> events) {
  return [inner = std::move(inner),
          events = std::move(events)]() -> std::unique_ptr<audio::AudioBackend> {
    auto backend = inner ? inner() : nullptr;
    if (!backend) return nullptr;
    return std::make_unique<WatchedBackend>(std::move(backend), events);
  };
}

}  // namespace talvoro::probe
