#include "platform/core/permissions.hpp"

#include "url/url.hpp"

namespace platform {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear in practice, no recursion.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // A '*' in the pattern is always a wildcard, also where the text holds a
    // '*' too: taken as a literal first, it would set no backtrack point.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool remote_pattern_matches(std::string_view pattern, std::string_view page_url) {
  auto page = talvoro::url::parse(page_url);
  if (!page || !page->has_host()) return false;
  auto scheme_end = pattern.find("://");
  if (scheme_end == std::string_view::npos) return false;
  auto path_start = pattern.find('/', scheme_end + 3);
  std::string_view origin = pattern.substr(0, path_start);
  if (page->origin() != origin) return false;
  if (path_start == std::string_view::npos) return page->pathname() == "/";
  std::string rest(page->pathname());
  rest += page->search();
  rest += page->hash();
  return glob_match(pattern.substr(path_start), rest);
}

bool is_local_page(std::string_view page_url) {
  auto page = talvoro::url::parse(page_url);
  return page && page->scheme() == LOCAL_SCHEME;
}

bool call_permitted(const std::vector<Grant>& grants, const Invocation& call) {
  const bool local = is_local_page(call.page_url);
  for (const Grant& grant : grants) {
    if (grant.command != call.command || !glob_match(grant.window, call.window_label)) continue;
    if (local) {
      if (grant.local) return true;
      continue;
    }
    for (const auto& pattern : grant.remote) {
      if (remote_pattern_matches(pattern, call.page_url)) return true;
    }
  }
  return false;
}

}  // namespace platform
