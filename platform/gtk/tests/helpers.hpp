// The test binary doubles as the other programs some tests need (a second copy,
// a copy of another user, a copy without a display, a copy inside a sandbox
// without namespaces). The tests start it as a child with one of these flags.
#pragma once

#include <optional>

namespace gtk_test {

inline constexpr const char* SECOND_COPY = "--second-copy";  // IDENT ARGS...: acquire, report role
inline constexpr const char* HOLD_PRIMARY =
    "--hold-primary";  // IDENT: acquire, then wait to be killed
inline constexpr const char* SEND_AS_USER = "--send-as-user";   // UID SOCKET: forward as that user
inline constexpr const char* NO_DISPLAY = "--without-display";  // run() without a display
inline constexpr const char* LOAD_PAGE = "--load-page";         // URL: show it, exit when loaded
inline constexpr const char* ASK_GUARD_AS_USER =
    "--ask-guard-as-user";  // UID SOCKET: one navigation query as that user

// Exit codes of the helpers.
inline constexpr int EXIT_SECONDARY = 0;
inline constexpr int EXIT_PRIMARY = 10;
inline constexpr int EXIT_FAILED = 20;

// Runs the helper named by argv[1]; nullopt when argv asks for none.
std::optional<int> run_helper(int argc, char** argv);

}  // namespace gtk_test
