// The WASAPI backend and its sessions against fake COM audio objects, called
// directly on the test thread (which is where the backend enters its apartment).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "src/pcm/byte_queue.hpp"
#include "src/system_audio_windows/hresult_text.hpp"
#include "src/system_audio_windows/testing/fake_com_audio.hpp"
#include "src/system_audio_windows/wasapi_backend.hpp"

namespace talvoro::audio::wasapi {
namespace {

using testing::ALWAYS;
using testing::FakeAudioSystem;
using testing::FakeMixFormat;
using testing::FakePacket;

constexpr HRESULT INVALIDATED = AUDCLNT_E_DEVICE_INVALIDATED;  // 0x88890004

// One backend on one fake audio system, with its notes collected. The notes callback captures
// `this`, so a Rig must stay where it was built. Members go in reverse order, so the backend is
// destroyed while `notes` and `audio` still exist.
struct Rig {
  FakeAudioSystem audio;
  std::vector<std::string> notes;
  // The last two callbacks replace joining and leaving the thread's multimedia class: handle 1
  // reports success without a real registration, and leaving ignores it.
  std::unique_ptr<AudioBackend> backend = make_wasapi_backend(
      {audio.enumerator_factory(), [this](std::string_view text) { notes.emplace_back(text); },
       [] { return std::expected<HANDLE, DWORD>(reinterpret_cast<HANDLE>(1)); }, [](HANDLE) {}});
  // Checks the calls made up to this point, before the members are destroyed. The message is built
  // only when the check fails, so front() is not reached on an empty list.
  ~Rig() {
    EXPECT_TRUE(audio.wrong_threads().empty())
        << "COM audio objects called off the thread that made them: "
        << audio.wrong_threads().front();
  }

  // A failed open is recorded as a test failure and gives null, so callers follow it with
  // ASSERT_TRUE before they use the session.
  std::unique_ptr<AudioSession> open() {
    auto opened = backend->open_default();
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error());
    return opened ? std::move(*opened) : nullptr;
  }
};

// Object names from the log's release entries, in release order: "free:client" gives "client",
// with the five-character prefix cut off.
std::vector<std::string> frees(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const auto& call : calls) {
    if (call.starts_with("free:")) out.push_back(call.substr(5));
  }
  return out;
}

// Copies the queue's bytes out as float32. The division rounds down, so up to three trailing bytes
// are left out.
std::vector<float> floats_of(const pcm::ByteQueue& bytes) {
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.front().data(), out.size() * 4);
  return out;
}

// Every set-up step that can fail, the text its failure gives, and the calls
// that ran: nothing after the failing call, nothing twice, every object made
// released in reverse order, and the stream never stopped (it was not started,
// or the session failed).
TEST(WasapiSetUp, EachFailingStepEndsTheSessionWithItsText) {
  struct Case {
    std::string call;
    std::string step;
    // The failing step makes no object itself: GetService has no "capture" to free, while Start,
    // one step later, does.
    std::vector<std::string> freed;
  };
  const std::vector<Case> cases = {
      {"CoCreateInstance", "デバイスの列挙に失敗", {}},
      {"GetDefaultAudioEndpoint", "既定の出力デバイスが無い", {"enumerator"}},
      {"GetId", "デバイス ID を読めない", {"device", "enumerator"}},
      {"Activate", "IAudioClient を取れない", {"device", "enumerator"}},
      {"GetMixFormat", "mix format を読めない", {"client", "device", "enumerator"}},
      {"Initialize", "loopback の初期化に失敗 (44100Hz/6ch)", {"client", "device", "enumerator"}},
      {"GetService", "IAudioCaptureClient を取れない", {"client", "device", "enumerator"}},
      {"Start", "取り込みを開始できない", {"capture", "client", "device", "enumerator"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    Rig rig;
    // Differs from the fake's default of 2 channels at 48000 Hz, so the Initialize text has to
    // take "44100Hz/6ch" from the device's mix format.
    rig.audio.set_default_device(L"speakers", {.channels = 6, .rate = 44100});
    rig.audio.fail(c.call, INVALIDATED);
    auto opened = rig.backend->open_default();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), c.step + ": " + describe_hresult(INVALIDATED));
    // The check above relies on describe_hresult for both sides; this one pins the code as literal
    // text.
    EXPECT_TRUE(opened.error().starts_with(c.step + ": 0x88890004")) << opened.error();

    const auto calls = rig.audio.calls();
    EXPECT_EQ(rig.audio.count(c.call), 1);
    EXPECT_EQ(rig.audio.count("Stop"), 0);
    const auto failed_at = std::find(calls.begin(), calls.end(), c.call);
    // Releases are the sole entries allowed after the failing call; the next check fixes their
    // names and order.
    EXPECT_TRUE(std::all_of(failed_at + 1, calls.end(),
                            [](const std::string& call) { return call.starts_with("free:"); }));
    EXPECT_EQ(frees(calls), c.freed);
    EXPECT_EQ(rig.audio.alive(), 0);
  }
}

TEST(WasapiSetUp, AcceptsPcmFloatAndExtensibleMixFormatsOnly) {
  struct Case {
    WORD tag;
    // Bytes that follow the 18-byte WAVEFORMATEX. WAVEFORMATEXTENSIBLE has 40 in all, so 22 is the
    // exact extra; both 0 and 24 are refused with that tag.
    WORD cb_size;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {WAVE_FORMAT_PCM, 0, true},
      {WAVE_FORMAT_IEEE_FLOAT, 0, true},
      {WAVE_FORMAT_EXTENSIBLE, 22, true},
      {WAVE_FORMAT_EXTENSIBLE, 0, false},
      {WAVE_FORMAT_EXTENSIBLE, 24, false},
      {WAVE_FORMAT_ADPCM, 0, false},
      {WAVE_FORMAT_DOLBY_AC3_SPDIF, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tag) + "/" + std::to_string(c.cb_size));
    Rig rig;
    rig.audio.set_default_device(L"speakers", {.tag = c.tag, .cb_size = c.cb_size});
    auto opened = rig.backend->open_default();
    EXPECT_EQ(opened.has_value(), c.accepted) << (opened ? "" : opened.error());
    if (!c.accepted && !opened) {
      // GetMixFormat itself succeeded here. An unusable format is reported under the same step
      // text, and the session ends before Initialize.
      EXPECT_TRUE(opened.error().starts_with("mix format を読めない: ")) << opened.error();
      EXPECT_EQ(rig.audio.count("Initialize"), 0);
    }
    // Drops the accepted session, if there is one, so that its objects are gone before they are
    // counted.
    opened = {};
    EXPECT_EQ(rig.audio.alive(), 0);
  }
}

// The loopback stream asks for float32 in the mix format's rate and channel
// count; the channel mask names the lowest C speaker positions up to 18.
TEST(WasapiSetUp, RequestsFloat32LoopbackInTheMixFormatsShape) {
  struct Case {
    WORD channels;
    DWORD mix_mask;  // the device's own; 0: the lowest bits
    // The expected mask. Without a usable device mask it is (1 << C) - 1, so 6 channels give 0x3f,
    // while 19 and 20 channels give 0. A device mask is kept when it has one bit per channel:
    // 0x63F has 8 bits set, for 8 channels.
    DWORD mask;
  };
  const std::vector<Case> cases = {
      {1, 0, 0x1},       {2, 0, 0x3}, {6, 0, 0x3f},      {18, 0, 0x3ffff},
      {19, 0, 0},        {20, 0, 0},  {8, 0x63F, 0x63F},  // 7.1: side speakers, not front-of-centre
      {6, 0x3F, 0x3F},                                    // 5.1
      {6, 0x60F, 0x60F},                                  // 5.1 with side speakers
      {6, 0x3, 0x3f},  // a mask that names fewer speakers than channels is not used
  };
  for (const auto& c : cases) {
    // Qualified from the global namespace because plain `testing` here finds the talvoro namespace
    // with the fakes, not GoogleTest's.
    SCOPED_TRACE(::testing::Message()
                 << c.channels << " channels, mix mask 0x" << std::hex << c.mix_mask);
    Rig rig;
    rig.audio.set_default_device(
        L"speakers", {.channels = c.channels, .rate = 44100, .channel_mask = c.mix_mask});
    auto session = rig.open();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->channels(), c.channels);
    EXPECT_EQ(session->rate(), 44100u);
    // The capture client is initialized first and the silent render stream second; the latter is
    // checked in its own test.
    const auto inits = rig.audio.initializations();
    ASSERT_GE(inits.size(), 1u);
    const auto& init = inits[0];
    EXPECT_EQ(init.kind, "client");
    EXPECT_EQ(init.share_mode, AUDCLNT_SHAREMODE_SHARED);
    EXPECT_EQ(init.flags, 0x88020000u);
    // Counted in units of 100 ns, so this is 200 ms.
    EXPECT_EQ(init.buffer_duration, 2'000'000);
    EXPECT_EQ(init.periodicity, 0);
    EXPECT_TRUE(init.null_session_guid);
    EXPECT_EQ(init.format_bytes, 40u);
    const WAVEFORMATEXTENSIBLE& f = init.format;
    EXPECT_EQ(f.Format.wFormatTag, 0xFFFE);
    EXPECT_EQ(f.Format.nChannels, c.channels);
    EXPECT_EQ(f.Format.nSamplesPerSec, 44100u);
    // A frame is 4 bytes per channel: 6 channels make 24 bytes a frame and 1,058,400 bytes a
    // second at 44100 Hz.
    EXPECT_EQ(f.Format.nAvgBytesPerSec, c.channels * 4u * 44100u);
    EXPECT_EQ(f.Format.nBlockAlign, c.channels * 4);
    EXPECT_EQ(f.Format.wBitsPerSample, 32);
    EXPECT_EQ(f.Format.cbSize, 22);
    EXPECT_EQ(f.Samples.wValidBitsPerSample, 32);
    EXPECT_EQ(f.dwChannelMask, c.mask);
    const GUID ieee_float = {
        0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    EXPECT_TRUE(IsEqualGUID(f.SubFormat, ieee_float));
  }
}

TEST(WasapiDrain, SilentPacketsBecomeZerosAndEveryPacketIsHandedBack) {
  Rig rig;
  auto session = rig.open();
  ASSERT_TRUE(session);
  // of() repeats one stereo frame, so this packet holds six floats.
  rig.audio.queue_packet(FakePacket::of({0.25f, -0.5f}, 3));
  // The samples are deliberately not zero: zeros in the output show that the flag decides, not the
  // buffer's content.
  rig.audio.queue_packet(FakePacket::of({0.75f, 0.75f}, 2, AUDCLNT_BUFFERFLAGS_SILENT));
  // Samples beyond 1.0 come out unclamped, and a discontinuity flag does not cost the packet its
  // data.
  rig.audio.queue_packet(FakePacket::of({1.5f, -1.5f}, 1, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY));
  pcm::ByteQueue bytes;
  ASSERT_TRUE(session->drain(bytes).has_value());
  EXPECT_EQ(floats_of(bytes), (std::vector<float>{0.25f, -0.5f, 0.25f, -0.5f, 0.25f, -0.5f, 0, 0, 0,
                                                  0, 1.5f, -1.5f}));
  // Each release names the packet's full frame count, the silent packet's included.
  EXPECT_EQ(rig.audio.released_frames(), (std::vector<UINT32>{3, 2, 1}));
  ASSERT_TRUE(session->drain(bytes).has_value());  // nothing waiting: nothing added
  EXPECT_EQ(bytes.size(), 12u * 4);
}

TEST(WasapiDrain, AFailedReleaseKeepsThePacketsBeforeItAndDropsItsOwn) {
  Rig rig;
  auto session = rig.open();
  ASSERT_TRUE(session);
  rig.audio.queue_packet(FakePacket::of({0.25f, 0.5f}, 2));
  rig.audio.queue_packet(FakePacket::of({0.75f, 1.0f}, 4));
  // Lets the first ReleaseBuffer call succeed and fails the second, so one packet is complete
  // before the error.
  rig.audio.fail("ReleaseBuffer", INVALIDATED, 1, 1);
  pcm::ByteQueue bytes;
  bytes.append_zeros(4);  // a partial frame from an earlier poll stays too
  auto drained = session->drain(bytes);
  ASSERT_FALSE(drained.has_value());
  EXPECT_EQ(drained.error(), "読み出しに失敗: " + describe_hresult(INVALIDATED));
  // The 4 earlier bytes and two frames of 8 make 20 bytes, five floats. The queue ends at its
  // length before the failed packet, not at its length before the drain.
  EXPECT_EQ(floats_of(bytes), (std::vector<float>{0, 0.25f, 0.5f, 0.25f, 0.5f}));
}

TEST(WasapiDrain, FailingCallsNameTheirStep) {
  struct Case {
    std::string call;
    std::string step;
  };
  for (const Case& c : std::vector<Case>{{"GetNextPacketSize", "パケットの確認に失敗"},
                                         {"GetBuffer", "読み出しに失敗"}}) {
    SCOPED_TRACE(c.call);
    Rig rig;
    auto session = rig.open();
    ASSERT_TRUE(session);
    rig.audio.queue_packet(FakePacket::of({0.5f, 0.5f}, 2));
    rig.audio.queue_packet(FakePacket::of({0.5f, 0.5f}, 2));
    // Here too the second call fails. The drain asks for the next size before each packet, so with
    // either call the first packet has already gone through.
    rig.audio.fail(c.call, E_OUTOFMEMORY, 1, 1);
    pcm::ByteQueue bytes;
    auto drained = session->drain(bytes);
    ASSERT_FALSE(drained.has_value());
    EXPECT_EQ(drained.error(), c.step + ": " + describe_hresult(E_OUTOFMEMORY));
    EXPECT_EQ(bytes.size(), 2u * 8);  // the first packet
  }
}

// GetNextPacketSize announced frames, GetBuffer had none: nothing to hand back,
// and the drain gives up until the next poll instead of asking forever.
TEST(WasapiDrain, AnEmptyBufferIsNotReleased) {
  Rig rig;
  auto session = rig.open();
  ASSERT_TRUE(session);
  FakePacket empty;
  empty.announced = 480;
  rig.audio.queue_packet(empty);
  rig.audio.queue_packet(FakePacket::of({0.5f, 0.5f}, 1));
  pcm::ByteQueue bytes;
  // An empty buffer is not an error. The packet queued behind it stays there until the next drain,
  // which adds its single frame of 8 bytes.
  ASSERT_TRUE(session->drain(bytes).has_value());
  EXPECT_EQ(bytes.size(), 0u);
  EXPECT_EQ(rig.audio.count("ReleaseBuffer"), 0);
  ASSERT_TRUE(session->drain(bytes).has_value());
  EXPECT_EQ(bytes.size(), 8u);
  EXPECT_EQ(rig.audio.released_frames(), (std::vector<UINT32>{1}));
}

TEST(WasapiDeviceCheck, ComparesEndpointIdsOnTheSessionsEnumerator) {
  Rig rig;
  rig.audio.set_default_device(L"{0.0.0.00000000}.{speakers}");
  auto session = rig.open();
  ASSERT_TRUE(session);
  // The count with the session open. A check obtains a device object of its own and has to give it
  // back, whether it succeeds or fails.
  const int alive = rig.audio.alive();

  // The result is an expected holding a bool, so comparing it with false also demands that the
  // check succeeded. Testing it for truth would tell only that there was no error.
  EXPECT_EQ(session->default_device_changed(), false);
  // Same length, one character apart.
  rig.audio.set_default_device(L"{0.0.0.00000000}.{speakerz}");
  EXPECT_EQ(session->default_device_changed(), true);
  // The session's own id is a prefix of this one, so a comparison that stopped at the shorter
  // length would miss the change.
  rig.audio.set_default_device(L"{0.0.0.00000000}.{speakers}.");
  EXPECT_EQ(session->default_device_changed(), true);
  // The three checks reused the enumerator made when the session opened.
  EXPECT_EQ(rig.audio.count("CoCreateInstance"), 1);
  EXPECT_EQ(rig.audio.alive(), alive);  // each checked device released at once

  for (const std::string call : {"GetDefaultAudioEndpoint", "GetId"}) {
    SCOPED_TRACE(call);
    // Fails one call, so the GetId round first gets a device and must release it on the error
    // path. Both failures give the same text, without the call's name.
    rig.audio.fail(call, E_NOTFOUND);
    auto checked = session->default_device_changed();
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(),
              "既定の出力デバイスを確かめられない: " + describe_hresult(E_NOTFOUND));
    EXPECT_EQ(rig.audio.alive(), alive);
  }
}

// The silent render stream opens after the capture stream has started, on the
// same device, in the device's mix format as it is (no flags: no loopback, no
// conversion); it stops before the capture stream and its objects go before the
// capture objects.
TEST(WasapiSilentRender, RunsForTheSessionAndGoesFirst) {
  Rig rig;
  auto session = rig.open();
  ASSERT_TRUE(session);
  const auto calls = rig.audio.calls();
  const auto start = std::find(calls.begin(), calls.end(), "Start");
  // What was logged after the capture stream's own Start. One render buffer is obtained and handed
  // over before the render stream starts.
  const std::vector<std::string> render_calls(start + 1, calls.end());
  EXPECT_EQ(render_calls,
            (std::vector<std::string>{"render.Activate", "render.GetMixFormat", "render.Initialize",
                                      "render.GetBufferSize", "render.GetService",
                                      "render.GetBuffer", "render.ReleaseBuffer", "render.Start"}));
  const auto inits = rig.audio.initializations();
  ASSERT_EQ(inits.size(), 2u);
  EXPECT_EQ(inits[1].kind, "render");
  EXPECT_EQ(inits[1].share_mode, AUDCLNT_SHAREMODE_SHARED);
  EXPECT_EQ(inits[1].flags, 0u);
  EXPECT_EQ(inits[1].buffer_duration, 2'000'000);
  EXPECT_EQ(inits[1].format.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(inits[1].format.Format.nChannels, 2);
  EXPECT_EQ(inits[1].format.Format.nSamplesPerSec, 48000u);

  // Leaves just the tear-down in the log.
  rig.audio.clear_calls();
  session->stop();
  session.reset();
  // stop() already releases the render objects, since their entries come before the capture
  // stream's Stop; reset() then frees the capture side in reverse order of creation.
  EXPECT_EQ(
      rig.audio.calls(),
      (std::vector<std::string>{"render.Stop", "free:render_client", "free:render", "Stop",
                                "free:capture", "free:client", "free:device", "free:enumerator"}));
  EXPECT_TRUE(rig.notes.empty());
}

// A loopback stream delivers nothing while nothing plays on the device; the
// silent render stream is what keeps packets coming then. A session without
// it still captures what other programs play, and says once that it has none.
TEST(WasapiSilentRender, ASessionWithoutItHearsOnlyWhatPlaysAndSaysSoOncePerBackend) {
  const std::vector<std::string> steps = {
      "render.Activate",   "render.GetMixFormat", "render.Initialize",    "render.GetBufferSize",
      "render.GetService", "render.GetBuffer",    "render.ReleaseBuffer", "render.Start"};
  for (const auto& step : steps) {
    SCOPED_TRACE(step);
    Rig rig;
    // Fails at each attempt, so the three sessions below all lack the stream. They share one
    // backend, which must remember that it has already given its note.
    rig.audio.fail(step, AUDCLNT_E_UNSUPPORTED_FORMAT, ALWAYS);
    for (int i = 0; i < 3; ++i) {
      auto session = rig.open();
      ASSERT_TRUE(session);
      rig.audio.queue_packet(FakePacket::of({0.5f, 0.5f}, 4));
      pcm::ByteQueue bytes;
      // With nothing playing the fake holds the queued packet back; the same packet comes through
      // once playing is on, 4 frames of 8 bytes.
      rig.audio.set_playing(false);
      ASSERT_TRUE(session->drain(bytes).has_value());
      EXPECT_EQ(bytes.size(), 0u) << "nothing plays: a loopback stream has no packets";
      rig.audio.set_playing(true);
      ASSERT_TRUE(session->drain(bytes).has_value());
      EXPECT_EQ(bytes.size(), 4u * 8);
      session->stop();
    }
    ASSERT_EQ(rig.notes.size(), 1u);
    // The note names the bare call, such as "Initialize", without the fake's "render." prefix.
    const std::string call = step.substr(std::string("render.").size());
    EXPECT_EQ(rig.notes[0], "無音の再生ストリームを開けない (何も鳴っていない間は音が届かない): " +
                                call + ": " + describe_hresult(AUDCLNT_E_UNSUPPORTED_FORMAT));
    // A render stream that did not start is not stopped, even when Start was the failing step. The
    // capture stream still gets one Stop per session.
    EXPECT_EQ(rig.audio.count("render.Stop"), 0);
    EXPECT_EQ(rig.audio.count("Stop"), 3);
    EXPECT_EQ(rig.audio.alive(), 0);
  }
}

TEST(WasapiSilentRender, ItsStreamIsWhatKeepsPacketsComingWhileNothingPlays) {
  Rig rig;
  rig.audio.set_playing(false);
  auto session = rig.open();
  ASSERT_TRUE(session);
  rig.audio.queue_packet(FakePacket::of({0.0f, 0.0f}, 480, AUDCLNT_BUFFERFLAGS_SILENT));
  pcm::ByteQueue bytes;
  ASSERT_TRUE(session->drain(bytes).has_value());
  EXPECT_EQ(bytes.size(), 480u * 8) << "the silent stream runs, so silence arrives as packets";
  session->stop();
  // Nothing plays and the silent stream has stopped, so this packet stays in the fake and the size
  // remains 480 * 8 = 3840 bytes.
  rig.audio.queue_packet(FakePacket::of({0.0f, 0.0f}, 480, AUDCLNT_BUFFERFLAGS_SILENT));
  ASSERT_TRUE(session->drain(bytes).has_value());
  EXPECT_EQ(bytes.size(), 480u * 8) << "stopped, it keeps nothing coming";
}

// The device position of each packet shows frames the stream skipped (the
// engine's buffer overflowed while the thread stalled): they become zeros, up
// to two seconds, so the recording keeps its timeline.
TEST(WasapiGaps, AJumpInTheDevicePositionIsFilledWithSilenceUpToTwoSeconds) {
  struct Case {
    const char* name;
    // The gap is this position minus 480, where the first packet ended: 5280 - 480 = 4800 frames,
    // which is 100 ms at 48 frames per millisecond.
    UINT64 second_at;  // the first packet covers frames 0 to 479
    DWORD flags;
    // At most 96000, two seconds at 48000 Hz: a gap of 240000 frames (5000 ms) gets 2000 ms of
    // zeros, and the note reports the other 3000 ms as left out.
    std::size_t zeros;  // frames of silence put between the two packets
    // Empty means that no note is given. A filled gap is reported by its length even when the
    // discontinuity flag is set; the flag without a gap has its own text.
    std::string note;
  };
  // The timestamp-error case has the same 4800-frame jump as the 100 ms case, but its position
  // must be ignored. The backward case needs recognising before any subtraction: 0 - 480 wraps
  // around in UINT64 and would look like an enormous gap.
  const std::vector<Case> cases = {
      {"no gap", 480, 0, 0, ""},
      {"a gap of 100 ms", 480 + 4800, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY, 4800,
       "音声の途切れを無音で埋めた (100 ms)"},
      {"a gap of 5 s: two of them filled", 480 + 240000, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY,
       96000, "音声の途切れを無音で埋めた (2000 ms)、長すぎる分は詰めた (3000 ms)"},
      {"a discontinuity without a gap", 480, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY, 0,
       "音声が途切れた (AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY)"},
      {"an unreliable position", 480 + 4800, AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR, 0, ""},
      {"a position that goes back (a reset stream)", 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto session = rig.open();
    ASSERT_TRUE(session);
    FakePacket first = FakePacket::of({0.25f, 0.25f}, 480);
    first.device_position = 0;
    FakePacket second = FakePacket::of({0.5f, 0.5f}, 480, c.flags);
    second.device_position = c.second_at;
    rig.audio.queue_packet(first);
    rig.audio.queue_packet(second);
    pcm::ByteQueue bytes;
    ASSERT_TRUE(session->drain(bytes).has_value());
    const auto samples = floats_of(bytes);
    // Counted in floats, two per frame: the 100 ms case has (480 + 4800 + 480) * 2 = 11520.
    ASSERT_EQ(samples.size(), (480 + c.zeros + 480) * 2);
    EXPECT_EQ(samples[2 * 480 - 1], 0.25f);
    // ASSERT leaves at the first wrong sample instead of reporting up to 192000 of them.
    for (std::size_t i = 2 * 480; i < 2 * (480 + c.zeros); ++i) ASSERT_EQ(samples[i], 0.0f) << i;
    EXPECT_EQ(samples[2 * (480 + c.zeros)], 0.5f);
    // Compares the whole list, so a second note for the same gap fails as well.
    EXPECT_EQ(rig.notes,
              c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
  }
}

TEST(WasapiGaps, APacketThatCannotBeHandedBackTakesItsGapWithIt) {
  Rig rig;
  auto session = rig.open();
  ASSERT_TRUE(session);
  FakePacket first = FakePacket::of({0.25f, 0.25f}, 480);
  first.device_position = 0;
  FakePacket second = FakePacket::of({0.5f, 0.5f}, 480);
  // Leaves 4800 frames missing, so zeros that wrongly stayed would add 38400 bytes.
  second.device_position = 480 + 4800;
  rig.audio.queue_packet(first);
  rig.audio.queue_packet(second);
  rig.audio.fail("ReleaseBuffer", INVALIDATED, 1, 1);
  pcm::ByteQueue bytes;
  EXPECT_FALSE(session->drain(bytes).has_value());
  EXPECT_EQ(bytes.size(), 480u * 8) << "the zeros before the lost packet went with it";
  // No note may speak of a fill that did not stay in the queue.
  EXPECT_TRUE(rig.notes.empty());
}

// The capture thread runs in the multimedia class "Audio" while the backend
// lives; a thread that cannot join it says so once and captures anyway.
TEST(WasapiThread, JoinsTheAudioClassForItsLifeAndCapturesWithoutIt) {
  for (const bool joins : {true, false}) {
    SCOPED_TRACE(joins ? "joined" : "refused");
    // Built without Rig, whose join callback cannot refuse and whose leave callback records
    // nothing. The lists are declared before the backend because its callbacks refer to them until
    // it is gone.
    FakeAudioSystem audio;
    std::vector<std::string> notes;
    std::vector<HANDLE> left;
    const HANDLE task = reinterpret_cast<HANDLE>(42);
    auto backend = make_wasapi_backend({audio.enumerator_factory(),
                                        [&](std::string_view text) { notes.emplace_back(text); },
                                        [&]() -> std::expected<HANDLE, DWORD> {
                                          if (joins) return task;
                                          return std::unexpected(DWORD{ERROR_ACCESS_DENIED});
                                        },
                                        [&](HANDLE handle) { left.push_back(handle); }});
    auto session = backend->open_default();
    ASSERT_TRUE(session.has_value());
    (*session)->stop();
    session->reset();
    // The registration belongs to the backend, not to a session: another session may follow on the
    // same thread, so ending one must not leave the class.
    EXPECT_TRUE(left.empty()) << "left while the thread still captures";
    backend.reset();
    if (joins) {
      EXPECT_TRUE(notes.empty());
      // Exactly one leave, with the handle that joining returned.
      EXPECT_EQ(left, std::vector<HANDLE>{task});
    } else {
      ASSERT_EQ(notes.size(), 1u);
      // The join callback gives a plain Win32 code; HRESULT_FROM_WIN32 turns it into the form
      // describe_hresult takes.
      EXPECT_EQ(notes[0], "MMCSS の \"Audio\" に登録できない (通常の優先度で取り込む): " +
                              describe_hresult(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)));
      EXPECT_TRUE(left.empty());
    }
  }
}

// A session that fails is destroyed without Stop; one that ends normally is
// stopped once. Either way every object is gone, over many sessions.
TEST(WasapiSessions, ReleaseEveryObjectOverAThousandSessions) {
  Rig rig;
  for (int i = 0; i < 1000; ++i) {
    auto session = rig.open();
    ASSERT_TRUE(session);
    rig.audio.queue_packet(FakePacket::of({0.5f, 0.5f}, 480));
    pcm::ByteQueue bytes;
    // Odd rounds fail and even rounds end normally, 500 of each, all on one backend.
    const bool fail = i % 2 == 1;
    // Armed for a single call, which the drain below uses up, so the next session starts with no
    // failure pending.
    if (fail) rig.audio.fail("ReleaseBuffer", INVALIDATED);
    EXPECT_EQ(session->drain(bytes).has_value(), !fail);
    // The check must still work after a failed drain, as it needs the enumerator and not the
    // capture stream.
    ASSERT_TRUE(session->default_device_changed().has_value());
    if (!fail) session->stop();
    session.reset();
    ASSERT_EQ(rig.audio.alive(), 0) << "after session " << i;
  }
  EXPECT_EQ(rig.audio.count("Stop"), 500);
  // Twice the count of Stop: the silent stream did not fail, so it is stopped even when its
  // session is destroyed without stop().
  EXPECT_EQ(rig.audio.count("render.Stop"), 1000);
  // The six are the enumerator, device, client, capture, render and render_client objects; the
  // check adds one more device.
  EXPECT_EQ(rig.audio.created(), 1000 * 7);  // six for the session, one for its check
}

TEST(HresultText, HexadecimalThenTheSystemsMessageOnOneLine) {
  const std::string text = describe_hresult(E_OUTOFMEMORY);
  // Just the code is compared, as the message after it depends on the system's language.
  EXPECT_TRUE(text.starts_with("0x8007000E")) << text;
  // System messages can end in a line break, which would split the one-line notes and errors built
  // from this text.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.back(), ' ');
  // The same "step: code" form that the session errors above are compared with.
  EXPECT_EQ(failure_text("step", E_OUTOFMEMORY), "step: " + text);
}

}  // namespace
}  // namespace talvoro::audio::wasapi
