// Appending application/x-www-form-urlencoded pairs to a URL's query.
#pragma once

#include <string_view>

#include "url/url.hpp"

namespace talvoro {

// Appends name=value (form-encoded) after the query's existing pairs, which keep
// their text as it is; a URL without a query gets one. The fragment stays.
void append_query_pair(url::Url& target, std::string_view name, std::string_view value);

}  // namespace talvoro
