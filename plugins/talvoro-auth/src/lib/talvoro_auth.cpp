#include "plugins/talvoro-auth/src/lib/talvoro_auth.hpp"

namespace talvoro_auth {
namespace {

class AuthPlugin final : public platform::Plugin {
 public:
  std::string name() const override { return std::string(NAME); }
};

}  // namespace

std::unique_ptr<platform::Plugin> plugin() {
  return std::make_unique<AuthPlugin>();
}

}  // namespace talvoro_auth
