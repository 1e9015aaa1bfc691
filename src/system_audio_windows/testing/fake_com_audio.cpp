/*
 * Plays the part of the Windows audio engine in memory: a factory makes an enumerator, which hands
 * out a device, which activates audio clients, which in turn hand out capture or render clients.
 * All of them hold the same State, where scripted calls are logged, checked for their thread and
 * given their scripted result. Test code changes and reads that State through FakeAudioSystem
 * while another thread uses the objects. Its mutex is not recursive, so fake objects must be
 * created and destroyed with the lock released.
 */
#include "src/system_audio_windows/testing/fake_com_audio.hpp"

#include <combaseapi.h>
#include <ks.h>
#include <ksmedia.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/win32/tests/support/fake_com_object.hpp"

namespace talvoro::audio::wasapi::testing {

// Shared by the system, its factories and each fake object, so it lives until the last of them is
// gone. The mutex guards the fields below.
struct FakeAudioSystem::State {
  mutable std::mutex mutex;
  std::wstring default_id = L"{0.0.0.00000000}.{fake-speakers}";
  FakeMixFormat mix;
  // `after` is used up first, then `times`. With times 2 and after 1, the first call succeeds, the
  // second and third fail, and the fourth succeeds again.
  struct Failure {
    HRESULT hr;
    int times;
    int after;
  };
  std::map<std::string, Failure, std::less<>> failures;
  std::deque<FakePacket> packets;
  std::vector<std::string> calls;
  std::vector<InitializeCall> initializations;
  std::vector<UINT32> released_frames;
  int alive = 0;
  int created = 0;
  bool playing = false;
  int render_running = 0;  // started render streams
  UINT64 position = 0;     // where the next packet starts
  DWORD thread = 0;        // of the first call
  std::vector<std::string> wrong_threads;

  // Queued packets stay in the queue, unseen by the capture client, while this is false.
  bool delivers() const { return playing || render_running > 0; }

  // Records `call` and answers with its scripted failure, if any. Lock held.
  HRESULT enter(std::string call) {
    const DWORD caller = GetCurrentThreadId();
    // The first recorded call fixes the expected thread for the life of the state; clear_calls
    // does not reset it.
    if (thread == 0) thread = caller;
    if (caller != thread) wrong_threads.push_back(call);
    HRESULT hr = S_OK;
    if (auto it = failures.find(call); it != failures.end()) {
      Failure& failure = it->second;
      if (failure.after > 0) {
        --failure.after;
      } else {
        hr = failure.hr;
        // ALWAYS is tested before the decrement, because -1 counted down would be below 0 and
        // erase the entry after one failure. hr is already copied, so the erase may end the entry
        // that `failure` refers to.
        if (failure.times != ALWAYS && --failure.times <= 0) failures.erase(it);
      }
    }
    // Failed calls are logged too. The move comes last because the lookup and the thread check
    // above still need the name.
    calls.push_back(std::move(call));
    return hr;
  }
};

namespace {

using Microsoft::WRL::ComPtr;
using StatePtr = std::shared_ptr<FakeAudioSystem::State>;

// A fake of the audio system's, counted in its state while it lives and
// named in the calls when it goes.
template <typename Interface>
class FakeObject : public platform::win32::testing::FakeComObject<Interface> {
 public:
  // Takes the state's lock, so an object cannot be made by code that already holds it.
  FakeObject(StatePtr state, std::string kind) : state_(std::move(state)), kind_(std::move(kind)) {
    std::lock_guard lock(state_->mutex);
    ++state_->alive;
    ++state_->created;
  }
  // Runs after the derived destructor, so a client has left the running count before its "free:"
  // entry appears. The entry bypasses State::enter: the releasing thread is not checked and no
  // failure can be scripted for it.
  ~FakeObject() override {
    std::lock_guard lock(state_->mutex);
    --state_->alive;
    state_->calls.push_back("free:" + kind_);
  }

 protected:
  // The locking form of State::enter, for methods that do not hold the mutex; a method that
  // already does must call state_->enter directly.
  HRESULT enter(const std::string& call) const {
    std::lock_guard lock(state_->mutex);
    return state_->enter(call);
  }

  StatePtr state_;
  const std::string kind_;
};

// COM objects own themselves: the first reference is the one handed out. It is
// put in place directly, since MinGW's ComPtr::Attach adds a reference of its own.
template <typename T, typename... Args>
ComPtr<T> make_object(Args&&... args) {
  ComPtr<T> object;
  *object.GetAddressOf() = new T(std::forward<Args>(args)...);
  return object;
}

// Passes the object's one reference on to the caller, who then has to release it.
template <typename T>
HRESULT hand_out(ComPtr<T> object, void** out) {
  *out = object.Detach();
  return S_OK;
}

// GetNextPacketSize only looks at the front packet, GetBuffer copies it, and ReleaseBuffer removes
// it. The queue belongs to the state, so several capture clients would draw from the same packets.
class FakeCaptureClient final : public FakeObject<IAudioCaptureClient> {
 public:
  FakeCaptureClient(StatePtr state, WORD channels)
      : FakeObject(std::move(state), "capture"), channels_(channels) {}

  HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags,
                                      UINT64* device_position, UINT64* counter_position) override {
    std::lock_guard lock(state_->mutex);
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    if (device_position) *device_position = 0;
    if (counter_position) *counter_position = 0;
    if (HRESULT hr = state_->enter("GetBuffer"); FAILED(hr)) return hr;
    // A success code, not a failure: FAILED is false for it, and the caller sees null data and 0
    // frames.
    if (state_->packets.empty() || !state_->delivers()) return AUDCLNT_S_BUFFER_EMPTY;
    FakePacket& packet = state_->packets.front();
    // Such a packet is removed here, since an empty answer leaves the caller no buffer to release
    // and the packet would otherwise stay at the front.
    if (packet.frames == 0) {
      state_->packets.pop_front();
      return AUDCLNT_S_BUFFER_EMPTY;
    }
    // The device position of the packet's first frame, in frames.
    const UINT64 position = packet.device_position.value_or(state_->position);
    // The next packet continues from this one: 480 frames at position 960 put the next at 1440,
    // also when 960 was set by the packet itself.
    state_->position = position + packet.frames;
    if (device_position) *device_position = position;
    // Samples are 4-byte floats: 480 frames of 2 channels take 3,840 bytes.
    const std::size_t bytes = std::size_t{packet.frames} * channels_ * 4;
    held_.assign(bytes, std::byte{0x7f});  // what a silent packet's bytes may hold
    // A silent packet's samples are not copied, so a reader that overlooks the flag picks up the
    // 0x7f filler instead of zeros.
    if (!(packet.flags & AUDCLNT_BUFFERFLAGS_SILENT)) {
      // The smaller size keeps the copy within both buffers: missing samples leave filler at the
      // end, surplus ones are dropped.
      std::memcpy(held_.data(), packet.samples.data(),
                  std::min(bytes, packet.samples.size() * sizeof(float)));
    }
    *data = reinterpret_cast<BYTE*>(held_.data());
    *frames = packet.frames;
    *flags = packet.flags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override {
    std::lock_guard lock(state_->mutex);
    // The count is logged and the packet removed before the scripted result is looked up, so a
    // failing ReleaseBuffer still uses up its packet. The count is not compared with the packet's
    // frames.
    state_->released_frames.push_back(frames);
    if (!state_->packets.empty()) state_->packets.pop_front();
    return state_->enter("ReleaseBuffer");
  }
  HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
    std::lock_guard lock(state_->mutex);
    *frames = 0;
    if (HRESULT hr = state_->enter("GetNextPacketSize"); FAILED(hr)) return hr;
    // The announced size may differ from what GetBuffer delivers; an `announced` of 0 means the
    // real frame count.
    if (!state_->packets.empty() && state_->delivers()) {
      const FakePacket& packet = state_->packets.front();
      *frames = packet.announced ? packet.announced : packet.frames;
    }
    return S_OK;
  }

 private:
  const WORD channels_;
  std::vector<std::byte> held_;
};

// Offers a writable buffer but passes nothing on; neither the bytes nor the arguments of
// ReleaseBuffer are kept.
class FakeRenderClient final : public FakeObject<IAudioRenderClient> {
 public:
  explicit FakeRenderClient(StatePtr state) : FakeObject(std::move(state), "render_client") {}

  HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) override {
    *data = nullptr;
    if (HRESULT hr = enter("render.GetBuffer"); FAILED(hr)) return hr;
    // 64 bytes per frame are enough for 16 channels of 4-byte samples. The pointer handed out
    // holds until the next successful GetBuffer.
    buffer_.assign(std::size_t{frames} * 64, std::byte{0});
    *data = reinterpret_cast<BYTE*>(buffer_.data());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32, DWORD) override {
    return enter("render.ReleaseBuffer");
  }

 private:
  std::vector<std::byte> buffer_;
};

// Serves as the loopback or the render stream; the prefix keeps their entries in the call log
// apart. Only the render kind counts towards State::render_running.
class FakeAudioClient final : public FakeObject<IAudioClient> {
 public:
  // `render`: the device's second or later activation, the silent render stream.
  FakeAudioClient(StatePtr state, bool render, FakeMixFormat mix)
      : FakeObject(std::move(state), render ? "render" : "client"),
        prefix_(render ? "render." : ""),
        mix_(mix) {}

  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration,
                                       REFERENCE_TIME periodicity, const WAVEFORMATEX* format,
                                       LPCGUID session) override {
    InitializeCall call;
    call.kind = kind_;
    call.share_mode = mode;
    call.flags = flags;
    call.buffer_duration = duration;
    call.periodicity = periodicity;
    call.null_session_guid = session == nullptr;
    if (format) {
      // 18 + 22 = 40 bytes for an extensible format, 18 for a plain one with a cbSize of 0.
      call.format_bytes = sizeof(WAVEFORMATEX) + format->cbSize;
      // Capped at the size of the record, so a larger cbSize cannot write past it.
      std::memcpy(&call.format, format, std::min(call.format_bytes, sizeof call.format));
      // Taken from the requested format, not the mix, and used to size capture packets. Initialize
      // therefore has to come before GetService; without it the count is 0 and packets carry no
      // bytes.
      channels_ = format->nChannels;
    }
    std::lock_guard lock(state_->mutex);
    // Recorded before the scripted result is applied, so refused attempts are listed as well.
    state_->initializations.push_back(call);
    return state_->enter(prefix_ + "Initialize");
  }
  // Answers with a fifth of a second at the mix rate, 9,600 frames at 48 kHz, whatever duration
  // Initialize was given.
  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
    *frames = 0;
    if (HRESULT hr = enter(prefix_ + "GetBufferSize"); FAILED(hr)) return hr;
    *frames = mix_.rate / 5;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*,
                                              WAVEFORMATEX**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** out) override {
    *out = nullptr;
    if (HRESULT hr = enter(prefix_ + "GetMixFormat"); FAILED(hr)) return hr;
    // The caller frees this with CoTaskMemFree, hence the matching allocator. The full extensible
    // structure is allocated for each tag, and cbSize tells the reader whether the extension
    // counts.
    auto* format = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
    if (format == nullptr) return E_OUTOFMEMORY;
    *format = {};
    format->Format.wFormatTag = mix_.tag;
    format->Format.nChannels = mix_.channels;
    format->Format.nSamplesPerSec = mix_.rate;
    format->Format.wBitsPerSample = 32;
    format->Format.nBlockAlign = static_cast<WORD>(mix_.channels * 4);
    format->Format.nAvgBytesPerSec = mix_.rate * mix_.channels * 4;
    format->Format.cbSize = mix_.tag == WAVE_FORMAT_EXTENSIBLE ? mix_.cb_size : 0;
    format->Samples.wValidBitsPerSample = 32;
    // With no mask set, 2 channels give 0x3. Above 18 channels the mask is 0, which also keeps the
    // shift within 32 bits.
    format->dwChannelMask =
        mix_.channel_mask ? mix_.channel_mask
                          : static_cast<DWORD>(mix_.channels > 18 ? 0 : (1u << mix_.channels) - 1);
    format->SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    *out = &format->Format;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override {
    return E_NOTIMPL;
  }
  // A render stream released without Stop must not leave the loopback stream delivering. This runs
  // while the base class still holds the state.
  ~FakeAudioClient() override { running(false); }
  HRESULT STDMETHODCALLTYPE Start() override {
    // enter has released the mutex by the time it returns, which running needs in order to take it
    // again.
    const HRESULT hr = enter(prefix_ + "Start");
    if (SUCCEEDED(hr)) running(true);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    const HRESULT hr = enter(prefix_ + "Stop");
    if (SUCCEEDED(hr)) running(false);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** out) override {
    *out = nullptr;
    // The lock is held only inside enter, so the constructors called below can take it.
    if (HRESULT hr = enter(prefix_ + "GetService"); FAILED(hr)) return hr;
    if (iid == __uuidof(IAudioCaptureClient))
      return hand_out(make_object<FakeCaptureClient>(state_, channels_), out);
    if (iid == __uuidof(IAudioRenderClient))
      return hand_out(make_object<FakeRenderClient>(state_), out);
    return E_NOINTERFACE;
  }

 private:
  // A render stream that runs makes the loopback stream deliver.
  void running(bool now) {
    // Loopback clients are not counted, and a repeated Start or Stop changes nothing, so each
    // render stream adds at most one to the total.
    if (prefix_.empty() || now == started_) return;
    started_ = now;
    std::lock_guard lock(state_->mutex);
    state_->render_running += now ? 1 : -1;
  }

  const std::string prefix_;
  const FakeMixFormat mix_;
  WORD channels_ = 0;
  bool started_ = false;
};

// Keeps its own copies of the ID and mix format, so a later set_default_device leaves devices
// already handed out unchanged.
class FakeDevice final : public FakeObject<IMMDevice> {
 public:
  FakeDevice(StatePtr state, std::wstring id, FakeMixFormat mix)
      : FakeObject(std::move(state), "device"), id_(std::move(id)), mix_(mix) {}

  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT* params, void** out) override {
    *out = nullptr;
    // Counted before the scripted result is known: after a failed first activation, the next one
    // on the same device is already a render one.
    const bool render = activations_++ > 0;
    if (HRESULT hr = enter(render ? "render.Activate" : "Activate"); FAILED(hr)) return hr;
    if (iid != __uuidof(IAudioClient) || params != nullptr) return E_NOINTERFACE;
    return hand_out(make_object<FakeAudioClient>(state_, render, mix_), out);
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* out) override {
    *out = nullptr;
    if (HRESULT hr = enter("GetId"); FAILED(hr)) return hr;
    // Includes the terminating null, which c_str supplies for the copy.
    const std::size_t bytes = (id_.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, id_.c_str(), bytes);
    *out = copy;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
    *state = DEVICE_STATE_ACTIVE;
    return S_OK;
  }

 private:
  const std::wstring id_;
  const FakeMixFormat mix_;
  int activations_ = 0;
};

class FakeEnumerator final : public FakeObject<IMMDeviceEnumerator> {
 public:
  explicit FakeEnumerator(StatePtr state) : FakeObject(std::move(state), "enumerator") {}

  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role,
                                                    IMMDevice** out) override {
    *out = nullptr;
    std::wstring id;
    FakeMixFormat mix;
    {
      // The lock covers just the copying of ID and format; it has to end before the device is
      // made, as the device's constructor locks the same mutex.
      std::lock_guard lock(state_->mutex);
      if (HRESULT hr = state_->enter("GetDefaultAudioEndpoint"); FAILED(hr)) return hr;
      id = state_->default_id;
      mix = state_->mix;
    }
    // Only the console role's render device exists here.
    if (flow != eRender || role != eConsole) return E_NOTFOUND;
    return hand_out(make_object<FakeDevice>(state_, std::move(id), mix),
                    reinterpret_cast<void**>(out));
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
    return E_NOTIMPL;
  }
};

}  // namespace

// Repeats one value per channel: {0.5, -0.5} over 480 frames gives 960 interleaved samples.
FakePacket FakePacket::of(std::vector<float> frame, UINT32 frames, DWORD flags) {
  FakePacket packet;
  packet.frames = frames;
  packet.flags = flags;
  packet.samples.reserve(frame.size() * frames);
  for (UINT32 i = 0; i < frames; ++i)
    packet.samples.insert(packet.samples.end(), frame.begin(), frame.end());
  return packet;
}

FakeAudioSystem::FakeAudioSystem() : state_(std::make_shared<State>()) {}
FakeAudioSystem::~FakeAudioSystem() = default;

EnumeratorFactory FakeAudioSystem::enumerator_factory() const {
  // Captures the state rather than `this`, so the factory still works after the FakeAudioSystem is
  // destroyed.
  return [state = state_]() -> std::expected<ComPtr<IMMDeviceEnumerator>, HRESULT> {
    {
      std::lock_guard lock(state->mutex);
      if (HRESULT hr = state->enter("CoCreateInstance"); FAILED(hr)) return std::unexpected(hr);
    }
    return ComPtr<IMMDeviceEnumerator>(make_object<FakeEnumerator>(state));
  };
}

void FakeAudioSystem::set_default_device(std::wstring id, FakeMixFormat mix) {
  std::lock_guard lock(state_->mutex);
  state_->default_id = std::move(id);
  state_->mix = mix;
}

void FakeAudioSystem::fail(const std::string& call, HRESULT hr, int times, int after) {
  std::lock_guard lock(state_->mutex);
  // Replaces an earlier script for the same name. Names are not checked, so a misspelt one has no
  // effect; a `times` of 0 still fails one call.
  state_->failures[call] = {hr, times, after};
}

void FakeAudioSystem::clear_failures() {
  std::lock_guard lock(state_->mutex);
  state_->failures.clear();
}

void FakeAudioSystem::queue_packet(FakePacket packet) {
  std::lock_guard lock(state_->mutex);
  state_->packets.push_back(std::move(packet));
}

void FakeAudioSystem::set_playing(bool playing) {
  std::lock_guard lock(state_->mutex);
  state_->playing = playing;
}

std::vector<std::string> FakeAudioSystem::wrong_threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->wrong_threads;
}

std::size_t FakeAudioSystem::packets_waiting() const {
  std::lock_guard lock(state_->mutex);
  // Includes a packet that GetBuffer has handed out but ReleaseBuffer has not yet removed, and
  // packets held back while nothing plays.
  return state_->packets.size();
}

std::vector<std::string> FakeAudioSystem::calls() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy, so the caller can read it without the lock while more calls come in.
  return state_->calls;
}

int FakeAudioSystem::count(std::string_view call) const {
  std::lock_guard lock(state_->mutex);
  // Matches whole names: "Start" does not count "render.Start".
  return static_cast<int>(std::count(state_->calls.begin(), state_->calls.end(), call));
}

// Empties only the three logs. Scripted failures, queued packets, the expected thread,
// wrong_threads and the object counts stay.
void FakeAudioSystem::clear_calls() {
  std::lock_guard lock(state_->mutex);
  state_->calls.clear();
  state_->initializations.clear();
  state_->released_frames.clear();
}

std::vector<InitializeCall> FakeAudioSystem::initializations() const {
  std::lock_guard lock(state_->mutex);
  return state_->initializations;
}

std::vector<UINT32> FakeAudioSystem::released_frames() const {
  std::lock_guard lock(state_->mutex);
  return state_->released_frames;
}

int FakeAudioSystem::alive() const {
  std::lock_guard lock(state_->mutex);
  return state_->alive;
}

int FakeAudioSystem::created() const {
  std::lock_guard lock(state_->mutex);
  return state_->created;
}

bool FakeAudioSystem::wait_for(const std::function<bool(const FakeAudioSystem&)>& done,
                               std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // `done` runs without the lock because the accessors it uses take it themselves. It is tested
  // before the deadline, so it runs at least once even with a timeout of 0.
  while (!done(*this)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace talvoro::audio::wasapi::testing
