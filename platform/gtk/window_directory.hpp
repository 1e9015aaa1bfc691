// The backend's windows as the page-call scheme looks them up: by web view when
// a request arrives, by id when its body has been read (the window may have
// gone meanwhile, and ids, unlike pointers, are never reused); and as the
// navigation guard does, by the web view's page id. UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/core/page_call.hpp"
#include "platform/gtk/navigation_query.hpp"

namespace platform::gtk {

using PageCallEvent = std::function<void(PageCallRequest, PageCallAnswer)>;
// Whether a main-frame request of the window may be sent.
using JudgeRequest = std::function<bool(const NavigationQuery&)>;

class WindowDirectory {
 public:
  struct Entry {
    WebKitWebView* view = nullptr;
    std::string label;
    PageCallEvent page_call;
    JudgeRequest judge;
  };

  uint64_t add(Entry entry) {
    const uint64_t id = next_id_++;
    entries_.emplace(id, std::move(entry));
    return id;
  }
  void remove(uint64_t id) { entries_.erase(id); }

  std::optional<uint64_t> find(const WebKitWebView* view) const {
    for (const auto& [id, entry] : entries_) {
      if (entry.view == view) return id;
    }
    return std::nullopt;
  }
  const Entry* find_page(uint64_t page_id) const {
    for (const auto& [id, entry] : entries_) {
      if (webkit_web_view_get_page_id(entry.view) == page_id) return &entry;
    }
    return nullptr;
  }
  const Entry* get(uint64_t id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
  }

 private:
  uint64_t next_id_ = 1;
  std::map<uint64_t, Entry> entries_;
};

}  // namespace platform::gtk
