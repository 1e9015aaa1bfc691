#include "src/lib/flags.hpp"

namespace talvoro {

std::atomic<bool> PAGE_EVER_LOADED{false};
std::atomic<bool> BLANK_RECOVERY_USED{false};

}  // namespace talvoro
