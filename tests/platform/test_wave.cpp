// The waveOut and waveIn calls over the scripted sound path: devices that
// record what they are given, give what the test queued, and can be held
// or made to fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "PcmScripted.h"
#include "WinMM.h"
#include "platform/wave_test_support.h"

namespace {

const pcm::Direction PLAYBACK = pcm::Direction::Playback;
const pcm::Direction CAPTURE = pcm::Direction::Capture;

// Common ground for the waveOut and waveIn tests: the scripted path with two playback devices and
// one capture device. A test drives the public calls on one side and checks on the other what the
// device was given, or hands it what to record.
class ScriptedWave : public ::testing::Test {
protected:
    void SetUp() override {
        OrvPcmUse("scripted");
        // The position in each list is the device number that the wave calls take. The second name
        // is longer than a capabilities structure can hold, which the listing test relies on.
        OrvScriptedPcmDevices({"speakers", "a playback device of a rather long name"}, {"microphone"});
    }
    void TearDown() override { OrvScriptedPcmDevices({}, {}); }
};

// This and the next class add nothing to the fixture; they give the playback and capture tests
// suites of their own.
class WaveOutThread : public ScriptedWave {};
class WaveInThread : public ScriptedWave {};

// Joins the full buffers in header order, which is what the device should have received if nothing
// was lost, doubled or reordered.
std::vector<unsigned char> bytesOf(Headers& h) {
    std::vector<unsigned char> all;
    for (unsigned i = 0; i < h.count; i++) {
        const unsigned char* p = (const unsigned char*)h[i].lpData;
        all.insert(all.end(), p, p + h[i].dwBufferLength);
    }
    return all;
}

// Numbers the samples upward from a start that differs by 1000 per header. From 1, header 0 of
// 2048 bytes holds 1 to 1024 and header 1 starts at 1001, so swapped headers would show in a
// comparison.
void fill(Headers& h, int16_t from) {
    for (unsigned i = 0; i < h.count; i++)
        for (unsigned k = 0; k < h[i].dwBufferLength / 2; k++) h.samples(i)[k] = (int16_t)(from + i * 1000 + k);
}

}  // namespace

TEST_F(ScriptedWave, ListsEachDirectionsDevicesByName) {
    EXPECT_STREQ("scripted", pcm::backendName());
    EXPECT_EQ(2u, waveOutGetNumDevs());
    EXPECT_EQ(1u, waveInGetNumDevs());
    WAVEOUTCAPSA out;
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsA(0, &out, sizeof out));
    EXPECT_STREQ("speakers", out.szPname);
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsA(1, &out, sizeof out));
    EXPECT_STREQ("a playback device of a rather l", out.szPname);  // 31 characters
    // The mapper has a name of its own although waveOutGetNumDevs does not count it.
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsA(WAVE_MAPPER, &out, sizeof out));
    EXPECT_STREQ("Microsoft Sound Mapper", out.szPname);
    EXPECT_EQ(MMSYSERR_BADDEVICEID, waveOutGetDevCapsA(2, &out, sizeof out));
    // A structure size even one byte too small is refused.
    EXPECT_EQ(MMSYSERR_INVALPARAM, waveOutGetDevCapsA(0, &out, sizeof out - 1));
    WAVEINCAPSA in;
    ASSERT_EQ(MMSYSERR_NOERROR, waveInGetDevCapsA(0, &in, sizeof in));
    EXPECT_STREQ("microphone", in.szPname);
    EXPECT_EQ(MMSYSERR_BADDEVICEID, waveInGetDevCapsA(1, &in, sizeof in));
}

TEST_F(ScriptedWave, TheSettingChoosesTheBackEndAndNoneHasNoDevices) {
    setenv("ORV_PCM", "none", 1);
    // A null name makes the choice depend on the ORV_PCM variable, which is read during this call:
    // it can be unset straight after and the choice holds.
    OrvPcmUse(nullptr);
    unsetenv("ORV_PCM");
    EXPECT_STREQ("none", pcm::backendName());
    EXPECT_EQ(0u, waveOutGetNumDevs());
    EXPECT_EQ(0u, waveInGetNumDevs());
    WAVEOUTCAPSA caps;
    // With no devices the mapper answers that there is no driver, while a device number is merely
    // out of range. The two opens below differ in the same way.
    EXPECT_EQ(MMSYSERR_NODRIVER, waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps));
    const WAVEFORMATEX f = pcm16();
    HWAVEOUT out;
    EXPECT_EQ(MMSYSERR_NODRIVER, waveOutOpen(&out, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL));
    // out was never initialized, so this also shows that a failed open writes null.
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(MMSYSERR_BADDEVICEID, waveOutOpen(&out, 0, &f, 0, 0, CALLBACK_NULL));
    HWAVEIN in;
    EXPECT_EQ(MMSYSERR_NODRIVER, waveInOpen(&in, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL));
    // Returns to the scripted path before TearDown empties its device lists.
    OrvPcmUse("scripted");
}

TEST_F(WaveOutThread, MarksEachHeaderDoneOnceTheDeviceTookItAndPlaysThemInOrder) {
    const WAVEFORMATEX f = pcm16(48000);
    HWAVEOUT out;
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&out, 1, &f, 0, 0, CALLBACK_NULL));
    // A copy of the device's state at this moment; later changes need a new call, as at the end of
    // the test.
    const OrvScriptedPcmState s = OrvScriptedPcmDevice(PLAYBACK, 1);
    EXPECT_TRUE(s.open);
    EXPECT_EQ(48000u, s.format.rate);
    EXPECT_EQ(2u, s.format.channels);
    EXPECT_EQ(16u, s.format.bits);
    // Opening device 1 must not touch device 0, not even briefly, which is why the count of opens
    // is checked.
    EXPECT_EQ(0u, OrvScriptedPcmDevice(PLAYBACK, 0).opens);

    Headers h(3, 2048);
    fill(h, 1);
    for (unsigned i = 0; i < h.count; i++) {
        ASSERT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(out, &h[i], sizeof(WAVEHDR)));
        // Must be read before the write, after which the flags can change at any time while the
        // device takes the header.
        EXPECT_EQ(WHDR_PREPARED, h[i].dwFlags.load());
        ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(out, &h[i], sizeof(WAVEHDR)));
    }
    ASSERT_TRUE(within(5000, [&] { return h.allDone(); }));
    // Once done, a header is no longer marked as queued but stays prepared, so it could be written
    // again.
    for (unsigned i = 0; i < h.count; i++) EXPECT_EQ(WHDR_DONE | WHDR_PREPARED, h[i].dwFlags.load());
    // All three headers of 2048 bytes, 6144 in total, in the order written.
    EXPECT_EQ(bytesOf(h), OrvScriptedPcmTakePlayed(1));
    for (unsigned i = 0; i < h.count; i++) {
        ASSERT_EQ(MMSYSERR_NOERROR, waveOutUnprepareHeader(out, &h[i], sizeof(WAVEHDR)));
        // Unpreparing clears only the prepared flag; the done flag stays.
        EXPECT_EQ(WHDR_DONE, h[i].dwFlags.load());
    }
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutClose(out));
    EXPECT_FALSE(OrvScriptedPcmDevice(PLAYBACK, 1).open);
}

TEST_F(WaveOutThread, TheWaveMapperOpensTheFirstDevice) {
    const WAVEFORMATEX f = pcm16();
    HWAVEOUT out;
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&out, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL));
    EXPECT_TRUE(OrvScriptedPcmDevice(PLAYBACK, 0).open);
    HWAVEOUT second;
    // The mapper holds device 0 itself, so opening that device by number finds it taken.
    EXPECT_EQ(MMSYSERR_ALLOCATED, waveOutOpen(&second, 0, &f, 0, 0, CALLBACK_NULL));
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutClose(out));
}

TEST_F(WaveOutThread, RefusesWhatItCannotOpen) {
    struct Case {
        const char* what;
        UINT device;
        WAVEFORMATEX format;
        DWORD flags;
        MMRESULT result;
    };
    // Copies of a good format, each spoiled below or here for one row of the table.
    WAVEFORMATEX tag = pcm16(), bits = pcm16(), align = pcm16(), rate = pcm16(), channels = pcm16(0);
    tag.wFormatTag = 3;
    bits.wBitsPerSample = 24;
    // Two channels of 2 bytes make a frame of 4 bytes, so 2 contradicts them. Likewise the byte
    // rate set next should be 44100 * 4 = 176400.
    align.nBlockAlign = 2;
    rate.nAvgBytesPerSec = 44100;
    const Case cases[] = {
        {"a callback function", 0, pcm16(), CALLBACK_FUNCTION, MMSYSERR_INVALFLAG},
        {"a format query", 0, pcm16(), 1, MMSYSERR_INVALFLAG},
        {"a format other than PCM", 0, tag, CALLBACK_NULL, WAVERR_BADFORMAT},
        {"24 bits", 0, bits, CALLBACK_NULL, WAVERR_BADFORMAT},
        {"a block alignment that does not fit", 0, align, CALLBACK_NULL, WAVERR_BADFORMAT},
        {"bytes per second that do not fit", 0, rate, CALLBACK_NULL, WAVERR_BADFORMAT},
        {"no channels", 0, channels, CALLBACK_NULL, WAVERR_BADFORMAT},
        {"a device beyond the list", 2, pcm16(), CALLBACK_NULL, MMSYSERR_BADDEVICEID},
    };
    for (const Case& c : cases) {
        // A non-null start value, so that the check below proves the refused open cleared the
        // handle.
        HWAVEOUT out = (HWAVEOUT)&out;
        EXPECT_EQ(c.result, waveOutOpen(&out, c.device, &c.format, 0, 0, c.flags)) << c.what;
        EXPECT_EQ(nullptr, out) << c.what;
    }
    HWAVEOUT out;
    EXPECT_EQ(MMSYSERR_INVALPARAM, waveOutOpen(&out, 0, nullptr, 0, 0, CALLBACK_NULL));
    // Every refusal came before the device was opened, so the count is still zero.
    EXPECT_EQ(0u, OrvScriptedPcmDevice(PLAYBACK, 0).opens);
    const WAVEFORMATEX f = pcm16();
    HWAVEIN in;
    // Device 1 exists for playback but not for capture; each direction has its own numbering.
    EXPECT_EQ(MMSYSERR_BADDEVICEID, waveInOpen(&in, 1, &f, 0, 0, CALLBACK_NULL));
    EXPECT_EQ(WAVERR_BADFORMAT, waveInOpen(&in, 0, &bits, 0, 0, CALLBACK_NULL));
}

TEST_F(WaveOutThread, AHeldDeviceKeepsItsHeadersUntilReleasedOrReset) {
    const WAVEFORMATEX f = pcm16();
    HWAVEOUT out;
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&out, 0, &f, 0, 0, CALLBACK_NULL));
    Headers h(2, 1024);
    fill(h, 7);
    // Refused for lack of preparation, so none of its bytes reach the device.
    EXPECT_EQ(WAVERR_UNPREPARED, waveOutWrite(out, &h[0], sizeof(WAVEHDR)));
    for (unsigned i = 0; i < h.count; i++) ASSERT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(out, &h[i], sizeof(WAVEHDR)));

    // The hold comes before the writes, otherwise the device could finish the headers before the
    // checks.
    OrvScriptedPcmHold(true);
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(out, &h[0], sizeof(WAVEHDR)));
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(out, &h[1], sizeof(WAVEHDR)));
    // While a header is queued it can be neither written again nor unprepared, and its device
    // cannot be closed.
    EXPECT_EQ(WAVERR_STILLPLAYING, waveOutWrite(out, &h[0], sizeof(WAVEHDR)));
    EXPECT_EQ(WAVERR_STILLPLAYING, waveOutUnprepareHeader(out, &h[0], sizeof(WAVEHDR)));
    EXPECT_EQ(WAVERR_STILLPLAYING, waveOutClose(out));
    // Leaves the device time to take the headers if the hold did not work.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(WHDR_PREPARED | WHDR_INQUEUE, h[0].dwFlags.load());
    EXPECT_FALSE(h.done(1));

    OrvScriptedPcmHold(false);
    ASSERT_TRUE(within(5000, [&] { return h.allDone(); }));
    // Exactly two headers, 2048 bytes: the refused second write of h[0] added nothing.
    EXPECT_EQ(bytesOf(h), OrvScriptedPcmTakePlayed(0));

    // A reset hands back what the held device has not taken, before it returns.
    OrvScriptedPcmHold(true);
    // Written again without a new prepare, since the prepared flag survived the first round.
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(out, &h[0], sizeof(WAVEHDR)));
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(out, &h[1], sizeof(WAVEHDR)));
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutReset(out));
    // Checked without waiting, because the headers must be back by the time the reset returns.
    EXPECT_EQ(WHDR_DONE | WHDR_PREPARED, h[0].dwFlags.load());
    EXPECT_EQ(WHDR_DONE | WHDR_PREPARED, h[1].dwFlags.load());
    OrvScriptedPcmHold(false);
    // Even with the hold lifted, nothing of the reset headers is played late.
    EXPECT_TRUE(OrvScriptedPcmTakePlayed(0).empty());

    // and the device goes on with the next write.
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(out, &h[1], sizeof(WAVEHDR)));
    ASSERT_TRUE(within(5000, [&] { return h.done(1); }));
    // Only h[1] was written again, so one header of 1024 bytes arrives and not two.
    EXPECT_EQ(1024u, OrvScriptedPcmTakePlayed(0).size());
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutClose(out));
}

TEST_F(WaveOutThread, AFailedDeviceHandsBackItsHeadersAndRefusesMore) {
    const WAVEFORMATEX f = pcm16();
    HWAVEOUT out;
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&out, 0, &f, 0, 0, CALLBACK_NULL));
    Headers h(2, 512);
    for (unsigned i = 0; i < h.count; i++) ASSERT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(out, &h[i], sizeof(WAVEHDR)));
    // The device fails only after it was opened and the headers were prepared, so the next write
    // is still accepted and the failure is met while playing.
    OrvScriptedPcmFail(true);
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(out, &h[0], sizeof(WAVEHDR)));
    // The header is handed back as done although the device failed; a program waiting for it does
    // not hang.
    ASSERT_TRUE(within(5000, [&] { return h.done(0); }));
    EXPECT_EQ(MMSYSERR_NODRIVER, waveOutWrite(out, &h[1], sizeof(WAVEHDR)));
    // A refused write leaves the flags alone, so the header is not marked as queued.
    EXPECT_EQ(WHDR_PREPARED, h[1].dwFlags.load());
    // Reset and close still succeed on the failed device, which is how a program gets rid of it.
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutReset(out));
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutClose(out));
    // Opening fails as long as the failure lasts. Once it is over, the same device opens again.
    EXPECT_EQ(MMSYSERR_NODRIVER, waveOutOpen(&out, 0, &f, 0, 0, CALLBACK_NULL));
    OrvScriptedPcmFail(false);
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&out, 0, &f, 0, 0, CALLBACK_NULL));
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutClose(out));
}

TEST_F(WaveInThread, FillsHeadersWithTheCapturedFramesOnceStarted) {
    // 768 samples are 1536 bytes, against 1024 bytes or 512 samples per header.
    std::vector<int16_t> captured(768);  // one and a half headers
    for (size_t i = 0; i < captured.size(); i++) captured[i] = (int16_t)(i * 3 - 1000);
    // Puts the largest 16-bit value first, so the full positive range is covered too.
    captured[0] = 32767;
    OrvScriptedPcmCapture(0, captured.data(), captured.size() * 2);
    const WAVEFORMATEX f = pcm16(22050);
    HWAVEIN in;
    ASSERT_EQ(MMSYSERR_NOERROR, waveInOpen(&in, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL));
    EXPECT_EQ(22050u, OrvScriptedPcmDevice(CAPTURE, 0).format.rate);
    Headers h(2, 1024);
    for (unsigned i = 0; i < h.count; i++) {
        // A leftover value, to show that waveInAddBuffer sets the count back to 0.
        h[i].dwBytesRecorded = 99;
        ASSERT_EQ(MMSYSERR_NOERROR, waveInPrepareHeader(in, &h[i], sizeof(WAVEHDR)));
        ASSERT_EQ(MMSYSERR_NOERROR, waveInAddBuffer(in, &h[i], sizeof(WAVEHDR)));
        EXPECT_EQ(0u, h[i].dwBytesRecorded);
    }
    // The captured data is already waiting, so a header filled now would mean that recording began
    // without waveInStart.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(h.done(0)) << "recorded before the start";
    ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(in));
    ASSERT_TRUE(within(5000, [&] { return h.allDone(); }));
    for (unsigned i = 0; i < h.count; i++) {
        // The second header also counts as full: the script gives it only 512 bytes and silence
        // makes up the rest.
        EXPECT_EQ(1024u, h[i].dwBytesRecorded);
        EXPECT_EQ(WHDR_DONE | WHDR_PREPARED, h[i].dwFlags.load());
    }
    for (unsigned k = 0; k < 512; k++) ASSERT_EQ(captured[k], h.samples(0)[k]) << k;
    // Continues where the first header ended, so no sample is lost between the two.
    for (unsigned k = 0; k < 256; k++) ASSERT_EQ(captured[512 + k], h.samples(1)[k]) << k;
    for (unsigned k = 256; k < 512; k++) ASSERT_EQ(0, h.samples(1)[k]) << "silence after the script";
    EXPECT_EQ(MMSYSERR_NOERROR, waveInReset(in));
    for (unsigned i = 0; i < h.count; i++) ASSERT_EQ(MMSYSERR_NOERROR, waveInUnprepareHeader(in, &h[i], sizeof(WAVEHDR)));
    EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(in));
    EXPECT_FALSE(OrvScriptedPcmDevice(CAPTURE, 0).open);
}

TEST_F(WaveInThread, StopKeepsAnEmptyHeaderQueuedAndResetHandsItBack) {
    const WAVEFORMATEX f = pcm16();
    HWAVEIN in;
    ASSERT_EQ(MMSYSERR_NOERROR, waveInOpen(&in, 0, &f, 0, 0, CALLBACK_NULL));
    Headers h(1, 1024);
    ASSERT_EQ(MMSYSERR_NOERROR, waveInPrepareHeader(in, &h[0], sizeof(WAVEHDR)));
    // Held before the start, so the device delivers nothing and the header stays empty.
    OrvScriptedPcmHold(true);
    ASSERT_EQ(MMSYSERR_NOERROR, waveInAddBuffer(in, &h[0], sizeof(WAVEHDR)));
    ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(in));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(h.done(0));
    ASSERT_EQ(MMSYSERR_NOERROR, waveInStop(in));
    // Stop does not hand back a header that has received nothing. It remains queued, and that in
    // turn makes the close below fail.
    EXPECT_EQ(WHDR_PREPARED | WHDR_INQUEUE, h[0].dwFlags.load());
    EXPECT_EQ(WAVERR_STILLPLAYING, waveInClose(in));
    ASSERT_EQ(MMSYSERR_NOERROR, waveInReset(in));
    // Reset returns the header before it comes back itself, with a recorded length of 0.
    EXPECT_EQ(WHDR_DONE | WHDR_PREPARED, h[0].dwFlags.load());
    EXPECT_EQ(0u, h[0].dwBytesRecorded);
    OrvScriptedPcmHold(false);
    EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(in));
}

// Uses no fixture, because turning a result into text needs no device.
TEST(WaveErrorText, NamesEachResultWithinTheSpaceGiven) {
    const struct {
        MMRESULT code;
        const char* text;
    } cases[] = {
        {MMSYSERR_NOERROR, "The specified command was carried out."},
        {MMSYSERR_BADDEVICEID, "The specified device identifier is out of range."},
        {MMSYSERR_ALLOCATED, "The specified device is already in use."},
        {MMSYSERR_INVALHANDLE, "The specified device handle is invalid."},
        {MMSYSERR_NODRIVER, "There is no driver installed on your system."},
        {MMSYSERR_NOMEM, "There is not enough memory available for this task."},
        {MMSYSERR_INVALFLAG, "An invalid flag was passed to a system function."},
        {MMSYSERR_INVALPARAM, "An invalid parameter was passed to a system function."},
        {WAVERR_BADFORMAT, "The device does not support the specified waveform-audio format."},
        {WAVERR_STILLPLAYING, "A buffer is still in the queue."},
        {WAVERR_UNPREPARED, "The header was not prepared."},
        {MMSYSERR_ERROR, "Undefined external error."},
        {12345, "Undefined external error."},
    };
    for (const auto& c : cases) {
        char text[256];
        // The call succeeds even for the unknown code 12345, which gets the same text as
        // MMSYSERR_ERROR.
        ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetErrorTextA(c.code, text, sizeof text));
        EXPECT_STREQ(c.text, text) << c.code;
    }
    // Room for 10 characters and the terminator: a longer text is cut and still terminated, and
    // the call reports success.
    char small[11];
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetErrorTextA(MMSYSERR_NODRIVER, small, sizeof small));
    EXPECT_STREQ("There is n", small);
    // A size of 0 leaves no room even for the terminator, so it is refused, as is a null buffer.
    EXPECT_EQ(MMSYSERR_INVALPARAM, waveOutGetErrorTextA(MMSYSERR_NODRIVER, small, 0));
    EXPECT_EQ(MMSYSERR_INVALPARAM, waveOutGetErrorTextA(MMSYSERR_NODRIVER, nullptr, 10));
}

TEST(WaveTime, TimeGetTimeCountsMilliseconds) {
    const DWORD t0 = timeGetTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Unsigned subtraction gives the right span even if the counter wraps between the two reads:
    // from 0xFFFFFFF0 to 0x22 is 50.
    const DWORD passed = timeGetTime() - t0;
    EXPECT_GE(passed, 50u);
    // Generous for a busy machine, yet low enough to notice a wrong unit: in microseconds the span
    // would be at least 50000.
    EXPECT_LT(passed, 1000u);
}
