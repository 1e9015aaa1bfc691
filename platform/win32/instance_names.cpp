#include "platform/win32/instance_names.hpp"

#include "platform/win32/wide.hpp"

namespace platform::win32 {
namespace {

// Backslashes separate namespaces in object names; control characters have no
// place in a name. Everything else, letters of any script included, stays.
std::wstring name_part(const std::string& text) {
  std::wstring part = to_wide(text);
  for (auto& c : part) {
    if (c == L'\\' || c == L'/' || c < 0x20) c = L'_';
  }
  return part.empty() ? std::wstring(L"_") : part;
}

}  // namespace

InstanceNames instance_names(const std::string& identifier, uint32_t session,
                             const std::string& user_sid) {
  const std::wstring id = name_part(identifier);
  return InstanceNames{
      L"Local\\" + id + L".single-instance",
      L"\\\\.\\pipe\\" + id + L".single-instance." + std::to_wstring(session) + L"." +
          name_part(user_sid),
  };
}

}  // namespace platform::win32
