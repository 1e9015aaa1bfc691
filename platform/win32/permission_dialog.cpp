#include "platform/win32/permission_dialog.hpp"

#include "platform/win32/wide.hpp"

namespace platform::win32 {
namespace {

constexpr char TITLE[] = "アクセス許可の確認";

}  // namespace

std::string permission_question(const std::string& origin, PermissionKind kind) {
  const char* device = kind == PermissionKind::Camera ? "カメラ" : "マイク";
  return origin + " に" + device + "の使用を許可しますか？";
}

PermissionPrompt message_box_prompt(std::shared_ptr<UiQueue> ui) {
  return [ui](HWND owner, const std::string& origin, PermissionKind kind, PermissionSettle settle) {
    auto shown = ui->post([owner, origin, kind, settle] {
      const int answer = ::MessageBoxW(
          ::IsWindow(owner) ? owner : nullptr, to_wide(permission_question(origin, kind)).c_str(),
          to_wide(TITLE).c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
      settle(answer == IDYES);
    });
    if (!shown) settle(false);
  };
}

}  // namespace platform::win32
