// WebView2's DownloadStarting, raised with argument objects the test plays as
// the engine does ("ICoreWebView2DownloadStartingEventArgs" and
// "ICoreWebView2DownloadOperation", WebView2 Win32 reference): the proposed
// ResultFilePath names the engine's download folder and file; the host may set
// another path (an existing file there would be overwritten), cancel, or set
// Handled to hide the engine's download flyout; the operation raises
// StateChanged when it is interrupted or completes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/download_files.hpp"
#include "platform/win32/download_path.hpp"
#include "platform/win32/tests/webview2_fakes.hpp"
#include "platform/win32/tests/webview2_stubs.hpp"
#include "platform/win32/webview2_downloads.hpp"
#include "platform/win32/wide.hpp"

namespace platform::win32 {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The tests write these public fields directly and the getters read them at call time, so a value
// set after download_starting is still what a handler sees during the next change().
class FakeOperation final
    : public StubICoreWebView2DownloadOperation<ComObject<ICoreWebView2DownloadOperation>> {
 public:
  std::wstring uri;
  std::wstring result_path;
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
  BOOL can_resume = FALSE;
  std::map<int64_t, ComPtr<ICoreWebView2StateChangedEventHandler>> handlers;
  // Counting from 1 means a zero-initialised token never matches a registration. Tokens are not
  // reused after a removal, so an old one cannot remove a later handler.
  int64_t next_token = 1;

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy_out(uri, out); }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* out) override {
    return copy_out(result_path, out);
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* out) override {
    *out = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* out) override {
    *out = reason;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanResume(BOOL* out) override {
    *out = can_resume;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                             EventRegistrationToken* token) override {
    token->value = next_token++;
    handlers[token->value] = handler;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override {
    // Erasing an unknown token does nothing and still returns S_OK. The tests read an empty map as
    // proof that the subscriber has let go.
    handlers.erase(token.value);
    return S_OK;
  }
  // The engine holds each handler while it runs (a handler may remove itself).
  void change(COREWEBVIEW2_DOWNLOAD_STATE to) {
    // The state is stored before any handler runs: Invoke passes null event arguments, so a
    // handler can learn the new state only by asking the sender.
    state = to;
    // Looping over the member itself would break when a handler calls remove_StateChanged, since
    // the erase invalidates the iterator in use. The copy also keeps a reference to each handler
    // until the loop is over.
    auto current = handlers;
    for (auto& [token, handler] : current) handler->Invoke(this, nullptr);
  }
};

class FakeStartingArgs final : public StubICoreWebView2DownloadStartingEventArgs<
                                   ComObject<ICoreWebView2DownloadStartingEventArgs>> {
 public:
  ComPtr<FakeOperation> operation = make_com<FakeOperation>();
  BOOL cancel = FALSE;
  BOOL handled = FALSE;
  // Tells put_Handled(FALSE) apart from no call at all, as both leave handled at FALSE.
  bool handled_put = false;
  // Holds the engine's proposal until put_ResultFilePath overwrites it, so after the event it is
  // the path the download will use.
  std::wstring result_path;

  // COM out-pointers hand the caller a reference of its own to release. Without the AddRef, that
  // release would use up the one held by the operation member.
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override {
    *out = operation.Get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    *out = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* out) override {
    return copy_out(result_path, out);
  }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) override {
    result_path = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    *out = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    handled_put = true;
    return S_OK;
  }
};

constexpr const char* APP_PAGE = "https://app.example/minutes/42";

// A request travels from download_starting through engine_.download_starting to download_path_for,
// which consults window_.download. The two vectors record what was asked and which ends were
// reported.
class DownloadStarting : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("webview2-downloads-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A folder left by an aborted run would change the results: an old notes.txt in it would turn
    // an expected "notes.txt" into "notes (1).txt".
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // What the core and the shell make of a download: only the app's pages
    // save, into the folder, under the safe suggested name.
    window_.download =
        [this](const DownloadRequest& request) -> std::expected<DownloadTarget, std::string> {
      // Recorded before the page check, so refused requests are counted too.
      asked.push_back(request);
      if (!request.page_url.starts_with("https://app.example/")) {
        return std::unexpected(std::string("not the app's page"));
      }
      // No free number is chosen here. The answer for an existing report.pdf is still
      // "report.pdf"; the step to "report (1).pdf" comes later.
      return DownloadTarget{folder_.string(), safe_file_name(request.suggested_name)};
    };
    engine_.download_starting = [this](const DownloadRequest& request) {
      return download_path_for(window_, request);
    };
    engine_.download_ended = [this](const DownloadEnd& end) { ended.push_back(end); };
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The engine's proposal: its own download folder and the name it derived.
  ComPtr<FakeStartingArgs> args_for(const std::wstring& uri, const std::wstring& name) {
    auto args = make_com<FakeStartingArgs>();
    args->operation->uri = uri;
    // The folder part is only text and the tests create nothing there. Of this path, just the last
    // component is expected back as suggested_name.
    args->result_path = L"C:\\users\\user\\Downloads\\" + name;
    return args;
  }
  // After the handler: the engine goes on with the path the args hold.
  void proceed(FakeStartingArgs& args) { args.operation->result_path = args.result_path; }

  std::string in_folder(const std::string& name) const { return (folder_ / name).string(); }

  fs::path folder_;
  WindowEvents window_;
  EngineEvents engine_;
  std::vector<DownloadRequest> asked;
  std::vector<DownloadEnd> ended;
};

TEST_F(DownloadStarting, TheAppsDownloadGetsAFreeNameInTheFolderAndKeepsTheFlyout) {
  // The temporary stream closes at the end of this statement, so the file is on disk and its name
  // taken before the download starts.
  std::ofstream(folder_ / "report.pdf") << "an earlier one";
  auto args = args_for(L"https://app.example/export/42", L"report.pdf");
  ASSERT_EQ(download_starting(engine_, APP_PAGE, args.Get()), S_OK);

  // ASSERT stops the test here, because asked[0] below would be out of range if nothing had been
  // recorded.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].page_url, APP_PAGE);
  EXPECT_EQ(asked[0].url, "https://app.example/export/42");
  EXPECT_EQ(asked[0].suggested_name, "report.pdf");
  EXPECT_EQ(args->cancel, FALSE);
  EXPECT_EQ(to_utf8(args->result_path), in_folder("report (1).pdf"));
  // Handled untouched: the engine's download flyout shows the download.
  EXPECT_FALSE(args->handled_put);
  EXPECT_EQ(args->handled, FALSE);

  proceed(*args.Get());
  args->operation->change(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].outcome, DownloadOutcome::Completed);
  EXPECT_EQ(ended[0].file_name, "report (1).pdf");
  EXPECT_EQ(ended[0].directory, folder_.string());
  EXPECT_TRUE(args->operation->handlers.empty()) << "the end is heard once, then no more";
}

TEST_F(DownloadStarting, ADownloadOfAnotherOriginsPageIsCancelledAndKeepsNoPath) {
  auto args = args_for(L"https://other.example/file.exe", L"file.exe");
  // A refusal still returns S_OK: it is expressed through Cancel, with the proposed path left as
  // it was and no StateChanged handler registered, so no end can follow.
  ASSERT_EQ(download_starting(engine_, "https://other.example/page", args.Get()), S_OK);
  EXPECT_EQ(args->cancel, TRUE);
  EXPECT_EQ(args->result_path, L"C:\\users\\user\\Downloads\\file.exe");
  EXPECT_TRUE(args->operation->handlers.empty());
  EXPECT_TRUE(ended.empty());
}

TEST_F(DownloadStarting, AnUnsafeSuggestedNameStaysInTheFolder) {
  // Joined to the folder unchanged, ".." would name its parent. The expected result is the
  // substitute name "download" inside the folder.
  auto args = args_for(L"https://app.example/export/1", L"..");
  ASSERT_EQ(download_starting(engine_, APP_PAGE, args.Get()), S_OK);
  EXPECT_EQ(to_utf8(args->result_path), in_folder("download"));
}

TEST_F(DownloadStarting, AnInterruptedDownloadIsCancelledByTheUserOrFailed) {
  const std::vector<std::pair<COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON, DownloadOutcome>> rows = {
      {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED, DownloadOutcome::Cancelled},
      {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED, DownloadOutcome::Failed},
      {COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE, DownloadOutcome::Failed},
  };
  // Every round expects plain "notes.txt" again: no file is written, and the previous round's end
  // has freed the name. Clearing ended keeps the count at one per round.
  for (const auto& [reason, outcome] : rows) {
    ended.clear();
    auto args = args_for(L"https://app.example/export/7", L"notes.txt");
    ASSERT_EQ(download_starting(engine_, APP_PAGE, args.Get()), S_OK);
    proceed(*args.Get());
    // Set before change(), since the handler runs inside that call. can_resume stays FALSE, which
    // makes the interruption final.
    args->operation->reason = reason;
    args->operation->change(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
    ASSERT_EQ(ended.size(), 1u) << reason;
    EXPECT_EQ(ended[0].outcome, outcome) << reason;
    EXPECT_EQ(ended[0].file_name, "notes.txt");
    // Even a cancellation by the user must carry an error text.
    EXPECT_FALSE(ended[0].error.empty());
  }
}

}  // namespace
}  // namespace platform::win32

namespace platform::win32 {
namespace {

TEST_F(DownloadStarting, DownloadsUnderWayOfOneNameNeverShareAPath) {
  auto first = args_for(L"https://app.example/export/1", L"notes.txt");
  auto second = args_for(L"https://app.example/export/2", L"notes.txt");
  ASSERT_EQ(download_starting(engine_, APP_PAGE, first.Get()), S_OK);
  // Neither file exists on disk yet, so a check of the folder alone would give "notes.txt" twice.
  // Paths handed out to running downloads have to count as taken too.
  ASSERT_EQ(download_starting(engine_, APP_PAGE, second.Get()), S_OK);
  EXPECT_EQ(to_utf8(first->result_path), in_folder("notes.txt"));
  EXPECT_EQ(to_utf8(second->result_path), in_folder("notes (1).txt"))
      << "the engine would write both files to one path, the later replacing the earlier";

  // The first completes: its file is there now, the second still runs.
  proceed(*first.Get());
  // Written before the completion is raised, so the name stays taken by the file once the running
  // download no longer holds it.
  std::ofstream(folder_ / "notes.txt") << "first";
  first->operation->change(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
  auto third = args_for(L"https://app.example/export/3", L"notes.txt");
  ASSERT_EQ(download_starting(engine_, APP_PAGE, third.Get()), S_OK);
  // "notes.txt" is now on disk and "notes (1).txt" still belongs to the second download, which
  // leaves 2 as the first free number.
  EXPECT_EQ(to_utf8(third->result_path), in_folder("notes (2).txt"));

  // A download that ends without its file gives its name back.
  proceed(*second.Get());
  second->operation->reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED;
  second->operation->change(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
  auto fourth = args_for(L"https://app.example/export/4", L"notes.txt");
  ASSERT_EQ(download_starting(engine_, APP_PAGE, fourth.Get()), S_OK);
  // The third download still holds "notes (2).txt", but the lowest free number wins, so the gap at
  // 1 is filled first.
  EXPECT_EQ(to_utf8(fourth->result_path), in_folder("notes (1).txt"));
}

// "CanResume": an interrupted download the user may resume from the flyout
// goes on later, and only its real end counts.
TEST_F(DownloadStarting, AResumableInterruptionIsNoEnd) {
  auto args = args_for(L"https://app.example/export/9", L"big.zip");
  ASSERT_EQ(download_starting(engine_, APP_PAGE, args.Get()), S_OK);
  proceed(*args.Get());
  args->operation->reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_DISCONNECTED;
  // With can_resume left FALSE, as in the interruption test above, the same state change would be
  // reported as an end.
  args->operation->can_resume = TRUE;
  args->operation->change(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
  EXPECT_TRUE(ended.empty());
  // The handler has to stay registered through the interruption and the resumption, or the
  // completion would go unheard. Three state changes must yield exactly one end.
  args->operation->change(COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS);
  args->operation->change(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].outcome, DownloadOutcome::Completed);
}

}  // namespace
}  // namespace platform::win32
