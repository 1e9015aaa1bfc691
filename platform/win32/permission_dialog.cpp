#include "platform/win32/permission_dialog.hpp"

#include <algorithm>

#include "platform/win32/wide.hpp"

namespace platform::win32 {
namespace {

constexpr char TITLE[] = "アクセス許可の確認";

bool asks_for(const PermissionRequest& request, PermissionKind kind) {
  return std::find(request.kinds.begin(), request.kinds.end(), kind) != request.kinds.end();
}

}  // namespace

std::string permission_question(const PermissionRequest& request) {
  const bool microphone = asks_for(request, PermissionKind::Microphone);
  const bool camera = asks_for(request, PermissionKind::Camera);
  const char* devices = microphone && camera ? "マイクとカメラ" : camera ? "カメラ" : "マイク";
  return request.origin + " に" + devices + "の使用を許可しますか？";
}

PermissionPrompt message_box_prompt(std::shared_ptr<UiQueue> ui) {
  return [ui](HWND owner, const PermissionRequest& request, PermissionAnswer answer) {
    // A task that never runs (the loop ended) is no answer: the shared flag
    // tells its destruction apart from its run.
    auto shown = ui->post([owner, request, answer] {
      const int pressed = ::MessageBoxW(
          ::IsWindow(owner) ? owner : nullptr, to_wide(permission_question(request)).c_str(),
          to_wide(TITLE).c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
      answer(pressed == IDYES  ? std::optional<bool>(true)
             : pressed == IDNO ? std::optional<bool>(false)
                               : std::nullopt);
    });
    if (!shown) answer(std::nullopt);
  };
}

}  // namespace platform::win32
