// The texts of the native dialogs the backends show. Every text the user reads
// is Japanese, the dialogs' too; one table, so that the GTK and the Win32
// dialogs ask the same question with the same buttons.
#pragma once

#include <string>
#include <string_view>

namespace platform::dialog_texts {

// What a page asks to use.
struct MediaDevices {
  bool microphone = false;
  bool camera = false;
  bool screen = false;
};

// The question, naming the asking page by its serialized origin, e.g.
// "https://app.example にマイクの使用を許可しますか？". The origin is put in as
// it is: callers show the text as plain text, never as markup.
std::string media_question(std::string_view origin, MediaDevices devices);

// The dialog's window title and its two answers. A dialog closed without
// pressing either is no answer.
inline constexpr std::string_view MEDIA_TITLE = "アクセス許可の確認";
inline constexpr std::string_view MEDIA_ALLOW = "許可する";
inline constexpr std::string_view MEDIA_DENY = "許可しない";

// A page that has not responded for a while: wait for it, or load it again
// (which ends what it was doing).
inline constexpr std::string_view UNRESPONSIVE_TITLE = "ページが応答していません";
inline constexpr std::string_view UNRESPONSIVE_QUESTION =
    "ページがしばらく応答していません。このまま待つか、ページを再読み込みしてください。"
    "再読み込みすると、取り込み中の会議の音声は停止し、保存していない入力は失われます。";
inline constexpr std::string_view UNRESPONSIVE_WAIT = "待つ";
inline constexpr std::string_view UNRESPONSIVE_RELOAD = "再読み込み";

// The web engine ended again and again and is not started once more: the
// program ends after this.
inline constexpr std::string_view ENGINE_GAVE_UP =
    "画面の表示に使う Microsoft Edge WebView2 が繰り返し終了したため、アプリを終了します。"
    "もう一度起動してください。";

}  // namespace platform::dialog_texts
