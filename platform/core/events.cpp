/*
 * Keeps listeners by id under one mutex and calls those registered for an event. emit collects
 * shared pointers under the lock and calls them after releasing it, so a listener may use the bus
 * itself, and one removed meanwhile may still run.
 */
#include "platform/core/app_core.hpp"

namespace platform {

uint64_t EventBus::listen(const std::string& event, EventListener listener) {
  MutexLock lock(mutex_);
  uint64_t id = next_id_++;
  listeners_.emplace(id, std::pair{event, std::make_shared<EventListener>(std::move(listener))});
  return id;
}

void EventBus::unlisten(uint64_t id) {
  MutexLock lock(mutex_);
  listeners_.erase(id);
}

void EventBus::clear() {
  // Declared outside the lock's scope so that the listeners are destroyed after the mutex is
  // released; their destructors may then use the bus.
  decltype(listeners_) gone;
  {
    MutexLock lock(mutex_);
    gone.swap(listeners_);
  }
}

void EventBus::emit(const std::string& event, const Json& payload) {
  std::vector<std::shared_ptr<EventListener>> targets;
  {
    MutexLock lock(mutex_);
    for (const auto& [id, entry] : listeners_) {
      if (entry.first == event) targets.push_back(entry.second);
    }
  }
  for (const auto& listener : targets) (*listener)(payload);
}

}  // namespace platform
