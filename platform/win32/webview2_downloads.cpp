#include "platform/win32/webview2_downloads.hpp"

#include "platform/win32/com_object.hpp"
#include "platform/win32/download_path.hpp"
#include "platform/win32/webview2_events.hpp"
#include "platform/win32/wide.hpp"

namespace platform::win32 {

using Microsoft::WRL::ComPtr;

namespace {

std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

DownloadEnd end_of(ICoreWebView2DownloadOperation* operation, const std::string& url,
                   COREWEBVIEW2_DOWNLOAD_STATE state) {
  DownloadEnd end;
  end.url = url;
  LPWSTR text = nullptr;
  if (SUCCEEDED(operation->get_ResultFilePath(&text))) {
    const std::string path = take(text);
    end.directory = directory_of(path);
    end.file_name = file_name_of(path);
  }
  if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) {
    end.outcome = DownloadOutcome::Completed;
    return end;
  }
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
  operation->get_InterruptReason(&reason);
  const bool by_user = reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED ||
                       reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_SHUTDOWN;
  end.outcome = by_user ? DownloadOutcome::Cancelled : DownloadOutcome::Failed;
  end.error = "interrupted (COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON " +
              std::to_string(static_cast<int>(reason)) + ")";
  return end;
}

// Reports the end once and then stops listening, which lets go of the
// handler (and the operation it holds).
void watch_end(const EngineEvents& on, const ComPtr<ICoreWebView2DownloadOperation>& operation,
               const std::string& url, const std::string& path) {
  auto token = std::make_shared<EventRegistrationToken>();
  auto handler = callback<ICoreWebView2StateChangedEventHandler>(
      [ended = on.download_ended, url, path, token](ICoreWebView2DownloadOperation* sender,
                                                    IUnknown*) {
        COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
        if (!sender || FAILED(sender->get_State(&state)) ||
            state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
          return S_OK;  // paused and resumed, or still going
        }
        // An interruption the user may still resume from the flyout is no end yet.
        BOOL resumable = FALSE;
        if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED &&
            SUCCEEDED(sender->get_CanResume(&resumable)) && resumable) {
          return S_OK;
        }
        const DownloadEnd end = end_of(sender, url, state);
        download_path_done(path);
        auto report = ended;
        sender->remove_StateChanged(*token);  // this lambda may be gone after this
        if (report) report(end);
        return S_OK;
      });
  operation->add_StateChanged(handler.Get(), token.get());
}

}  // namespace

std::string file_name_of(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

HRESULT download_starting(const EngineEvents& on, const std::string& page_url,
                          ICoreWebView2DownloadStartingEventArgs* args) {
  ComPtr<ICoreWebView2DownloadOperation> operation;
  if (FAILED(args->get_DownloadOperation(&operation)) || !operation) {
    args->put_Cancel(TRUE);
    return S_OK;
  }
  DownloadRequest request;
  request.page_url = page_url;
  LPWSTR text = nullptr;
  if (SUCCEEDED(operation->get_Uri(&text))) request.url = take(text);
  // The engine's proposal is its download folder and the name it derived
  // from the response or the link.
  text = nullptr;
  if (SUCCEEDED(args->get_ResultFilePath(&text))) request.suggested_name = file_name_of(take(text));
  const auto path = on.download_starting ? on.download_starting(request) : std::nullopt;
  if (!path) {
    args->put_Cancel(TRUE);
    return S_OK;
  }
  if (FAILED(args->put_ResultFilePath(to_wide(*path).c_str()))) {
    download_path_done(*path);
    args->put_Cancel(TRUE);
    return S_OK;
  }
  watch_end(on, operation, request.url, *path);
  return S_OK;
}

}  // namespace platform::win32
