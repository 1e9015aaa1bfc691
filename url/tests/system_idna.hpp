// Which test cases depend on the platform's IDNA tables, and whether those tables are Windows'.
//
// Under Wine, IdnToAscii is Wine's own: older tables, transitional processing (ß becomes "ss")
// and no bidi rule. A case that reaches it there says nothing about Windows, so such cases are
// skipped under Wine; everything else about the library runs there as it does on Windows.
#pragma once

#include <string_view>

#include "url/idna.hpp"

namespace talvoro::url::testing_support {

inline constexpr std::string_view WINE_IDNA_REASON =
    "Wine's IdnToAscii is not Windows' (older tables, transitional, no bidi rule)";

// True in a Windows build run by Wine (system_idna.cpp keeps <windows.h> out of the tests).
bool running_under_wine();

// Whether running work hands a domain to the platform's UTS #46.
template <class Work>
bool reaches_system_idna(Work&& work) {
  const auto before = detail::uts46_calls_on_this_thread();
  work();
  return detail::uts46_calls_on_this_thread() != before;
}

// Whether a case that runs work is to be skipped here because of the platform's IDNA tables.
template <class Work>
bool skip_for_system_idna(Work&& work) {
  return running_under_wine() && reaches_system_idna(work);
}

}  // namespace talvoro::url::testing_support
