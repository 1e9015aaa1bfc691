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
    // A routine that never runs (the loop ended first) is destroyed unrun: its
    // answer is then "no answer", so no request waits for ever.
    struct AnswerOnce {
      PermissionAnswer answer;
      bool given = false;
      void operator()(std::optional<bool> allow) {
        given = true;
        answer(allow);
      }
      ~AnswerOnce() {
        if (!given && answer) answer(std::nullopt);
      }
    };
    auto once = std::make_shared<AnswerOnce>();
    once->answer = std::move(answer);
    (void)ui->post([owner, request, once] {
      const int pressed = ::MessageBoxW(
          ::IsWindow(owner) ? owner : nullptr, to_wide(permission_question(request)).c_str(),
          to_wide(TITLE).c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
      (*once)(pressed == IDYES  ? std::optional<bool>(true)
              : pressed == IDNO ? std::optional<bool>(false)
                                : std::nullopt);
    });
  };
}

}  // namespace platform::win32
