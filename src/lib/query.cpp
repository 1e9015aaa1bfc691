#include "src/lib/query.hpp"

#include <string>

namespace talvoro {

void append_query_pair(url::Url& target, std::string_view name, std::string_view value) {
  url::SearchParams pair;
  pair.append(std::string(name), std::string(value));
  std::string query(target.query().value_or(""));
  if (!query.empty()) query += '&';
  query += pair.serialize();
  // The setter drops one leading "?", so give it one: a query that itself starts
  // with "?" keeps it.
  target.set_search("?" + query);
}

}  // namespace talvoro
