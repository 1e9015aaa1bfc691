#include "platform/core/context.hpp"

#include <nlohmann/json.hpp>

namespace platform {

std::vector<std::string> deep_link_schemes(const Json& plugins) {
  std::vector<std::string> schemes;
  if (!plugins.is_object()) return schemes;
  auto link = plugins.find("deep-link");
  if (link == plugins.end() || !link->is_object()) return schemes;
  auto desktop = link->find("desktop");
  if (desktop == link->end() || !desktop->is_object()) return schemes;
  auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const auto& item : *list) {
    if (item.is_string()) schemes.push_back(item.get<std::string>());
  }
  return schemes;
}

}  // namespace platform
