// The waveform and DirectSound layers over real ALSA devices without a
// sound card: a private HOME whose .asoundrc names a recording device (a
// file over `null`), a capture device that reads a file, and a device
// paced by a JACK server of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DSound.h"
#include "PcmScripted.h"
#include "WinMM.h"
#include "platform/wave_test_support.h"
#include "protocol/recording_home.h"

namespace {

const pcm::Direction PLAYBACK = pcm::Direction::Playback;
const pcm::Direction CAPTURE = pcm::Direction::Capture;

// The order is that of the device numbers, so a position in this list can be used as a device id.
std::vector<std::string> devices(pcm::Direction d) {
    std::vector<std::string> names;
    for (unsigned i = 0; i < pcm::deviceCount(d); i++) names.push_back(pcm::deviceName(d, i));
    return names;
}

// A missing name gives -1, which as a UINT is WAVE_MAPPER and would select a default device. Tests
// that open a device therefore make sure of the index first.
int indexOf(pcm::Direction d, const std::string& name) {
    const std::vector<std::string> names = devices(d);
    auto at = std::find(names.begin(), names.end(), name);
    return at == names.end() ? -1 : (int)(at - names.begin());
}

// A file that cannot be opened gives an empty vector, so the size checks of the callers fail.
std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The DirectSound device of the sound path's playback device `name`,
// exclusive; null when it is not listed.
IDirectSound* directSoundOf(const std::string& name) {
    // The callback has to be a plain function pointer and so cannot capture; the name and the
    // result travel through the context pointer instead.
    struct Search {
        std::string name;
        GUID guid;
        bool found;
    } search{name, {}, false};
    DirectSoundEnumerateA(
        [](GUID* g, const char* description, const char*, void* context) -> BOOL {
            Search* s = (Search*)context;
            // The primary driver entry comes with a null GUID and is passed over. Returning FALSE
            // after a match ends the enumeration.
            if (g && s->name == description) {
                s->guid = *g;
                s->found = true;
            }
            return !s->found;
        },
        &search);
    IDirectSound* ds = nullptr;
    // Null stands for both a device that is not listed and one that cannot be created. Otherwise
    // the caller owns the interface and has to release it.
    if (!search.found || DirectSoundCreate(&search.guid, &ds, nullptr) != DS_OK) return nullptr;
    ds->SetCooperativeLevel(GetForegroundWindow(), DSSCL_EXCLUSIVE);
    return ds;
}

// A looping secondary buffer of `bytes` in 16-bit stereo at 44100 Hz.
IDirectSoundBuffer* ringOf(IDirectSound* ds, DWORD bytes) {
    // A frame is 4 bytes in this format, so 176400 bytes last one second.
    WAVEFORMATEX f = pcm16();
    DSBUFFERDESC d{sizeof(DSBUFFERDESC), DSBCAPS_GETCURRENTPOSITION2, bytes, 0, &f};
    IDirectSoundBuffer* b = nullptr;
    return ds->CreateSoundBuffer(&d, &b, nullptr) == DS_OK ? b : nullptr;
}

// Each test gets a home directory of its own. It is built before SetUp, so the private
// configuration is in place when the ALSA path is chosen, and TearDown leaves that path before the
// home is destroyed.
class AlsaFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.ready());
        OrvPcmUse("alsa");
    }
    void TearDown() override { OrvPcmUse("none"); }
    FileDevicesHome home;
};

// The same fixture under a second suite name, for the tests that stream audio; a test filter can
// select the two apart.
class AlsaFilesThread : public AlsaFiles {};

}  // namespace

TEST_F(AlsaFiles, ListDefaultFirstThenEveryDeviceThatOpens) {
    EXPECT_STREQ("alsa", pcm::backendName());
    for (pcm::Direction d : {PLAYBACK, CAPTURE}) {
        const std::vector<std::string> names = devices(d);
        ASSERT_FALSE(names.empty());
        EXPECT_EQ("default", names[0]);
        for (const char* n : {"null", "recorder", "capturefile"})
            EXPECT_EQ(1, std::count(names.begin(), names.end(), n)) << n;
        EXPECT_EQ(0, std::count(names.begin(), names.end(), "broken")) << "a device that does not open";
        EXPECT_EQ(1, std::count(names.begin(), names.end(), "default"));
    }
    // Both interfaces list the same number of devices, which the use of a list position as a
    // waveOut or waveIn id relies on.
    EXPECT_EQ(devices(PLAYBACK).size(), waveOutGetNumDevs());
    EXPECT_EQ(devices(CAPTURE).size(), waveInGetNumDevs());
    WAVEOUTCAPSA caps;
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsA((UINT)indexOf(PLAYBACK, "recorder"), &caps, sizeof caps));
    EXPECT_STREQ("recorder", caps.szPname);
}

TEST_F(AlsaFilesThread, WaveOutPlaysAKnownSignalIntoARecordingDevice) {
    const int device = indexOf(PLAYBACK, "recorder");
    ASSERT_GE(device, 0);
    const WAVEFORMATEX f = pcm16();
    HWAVEOUT out;
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&out, (UINT)device, &f, 0, 0, CALLBACK_NULL));
    // A header of 2048 bytes holds 512 stereo frames, or 1024 samples, so the eight headers take
    // the signal in slices that start 1024 samples apart.
    const std::vector<int16_t> sine = stereoSine(8 * 512, 1000);
    Headers h(8, 2048);
    for (unsigned i = 0; i < h.count; i++) {
        memcpy(h[i].lpData, sine.data() + i * 1024, 2048);
        ASSERT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(out, &h[i], sizeof(WAVEHDR)));
        ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(out, &h[i], sizeof(WAVEHDR)));
    }
    // Headers still in the queue can be neither unprepared nor closed over, so all of them must be
    // done first.
    ASSERT_TRUE(within(5000, [&] { return h.allDone(); }));
    for (unsigned i = 0; i < h.count; i++) waveOutUnprepareHeader(out, &h[i], sizeof(WAVEHDR));
    // The device is closed before the recording is read, so that the file is complete.
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutClose(out));
    const std::vector<unsigned char> played = readFile(home.recording());
    // The sizes must match before memcmp runs, or it could read past the end of the sine. Equality
    // also shows that no silence was added and nothing was cut.
    ASSERT_EQ(sine.size() * 2, played.size());
    EXPECT_EQ(0, memcmp(sine.data(), played.data(), played.size()));
}

TEST_F(AlsaFilesThread, WaveInCapturesAKnownFile) {
    const int device = indexOf(CAPTURE, "capturefile");
    ASSERT_GE(device, 0);
    const WAVEFORMATEX f = pcm16();
    HWAVEIN in;
    ASSERT_EQ(MMSYSERR_NOERROR, waveInOpen(&in, (UINT)device, &f, 0, 0, CALLBACK_NULL));
    Headers h(4, 2048);
    for (unsigned i = 0; i < h.count; i++) {
        ASSERT_EQ(MMSYSERR_NOERROR, waveInPrepareHeader(in, &h[i], sizeof(WAVEHDR)));
        ASSERT_EQ(MMSYSERR_NOERROR, waveInAddBuffer(in, &h[i], sizeof(WAVEHDR)));
    }
    // All headers are queued before the start, so the beginning of the file lands in the first one
    // and the rest follow in order without a gap.
    ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(in));
    ASSERT_TRUE(within(5000, [&] { return h.allDone(); }));
    for (unsigned i = 0; i < h.count; i++) {
        EXPECT_EQ(2048u, h[i].dwBytesRecorded);
        EXPECT_EQ(0, memcmp(home.capture.data() + i * 1024, h[i].lpData, 2048)) << "header " << i;
    }
    // The reset hands back whatever is still queued; waveInClose refuses while buffers are
    // outstanding.
    ASSERT_EQ(MMSYSERR_NOERROR, waveInReset(in));
    ASSERT_EQ(MMSYSERR_NOERROR, waveInClose(in));
}

TEST_F(AlsaFilesThread, DirectSoundLoopsItsRingIntoARecordingDeviceInRealTime) {
    IDirectSound* ds = directSoundOf("recorder");
    ASSERT_NE(nullptr, ds);
    IDirectSoundBuffer* b = ringOf(ds, 4410 * 4);  // 100 ms
    ASSERT_NE(nullptr, b);
    void* ring;
    DWORD bytes;
    // With DSBLOCK_ENTIREBUFFER the offset and size arguments are ignored, and bytes receives the
    // full 17640.
    ASSERT_EQ(DS_OK, b->Lock(0, 0, &ring, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER));
    // Every sample holds its own index, 0 to 8819, so the recording shows which place in the ring
    // each sample came from.
    for (DWORD k = 0; k < bytes / 2; k++) ((int16_t*)ring)[k] = (int16_t)k;
    ASSERT_EQ(DS_OK, b->Unlock(ring, bytes, nullptr, 0));
    ASSERT_EQ(DS_OK, b->Play(0, 0, DSBPLAY_LOOPING));
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(DS_OK, b->Stop());
    // Time is taken after Stop returns, so it spans all the playing there was.
    const double seconds = secondsSince(start);
    // The device is released before the file is read, so that what it took has been written out.
    ds->Release();

    // The device takes frames at once; the buffer's clock kept the pace.
    const std::vector<unsigned char> played = readFile(home.recording());
    const double playedSeconds = played.size() / 176400.0;
    // 300 ms come to about 52920 bytes. The margin of 80 ms each way allows for what is buffered
    // at the start and the stop, but a ring poured out as fast as the device accepts it would go
    // far beyond it.
    EXPECT_GT(playedSeconds, seconds - 0.08);
    EXPECT_LT(playedSeconds, seconds + 0.08);
    const int16_t* s = (const int16_t*)played.data();
    // The recording must start at the ring's first sample and wrap without a gap: sample 8820 is 0
    // again. Three rounds fit into 300 ms.
    for (size_t k = 0; k < played.size() / 2; k++) ASSERT_EQ((int16_t)(k % 8820), s[k]) << k;
}

namespace {

// One paced JACK server for the suite; its "paced" ALSA device is listed
// once the server answers.
class AlsaPacedThread : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = new PacedHome(44100, 512);
        // The answer is kept, not asserted, so that SetUp can fail each test with a clear message.
        serverReady = home->server.ready(30);  // a loaded machine starts it slowly
        OrvPcmUse("alsa");
    }
    static void TearDownTestSuite() {
        // The sound path lets go of ALSA before the server behind its device is deleted.
        OrvPcmUse("none");
        delete home;
    }
    void SetUp() override {
        ASSERT_TRUE(serverReady) << "the test's JACK server did not answer within 30 s";
        // The list is read once; a server that answered late is seen on a second reading.
        if (indexOf(PLAYBACK, "paced") < 0) OrvPcmUse("alsa");
        // The tests cast the index to UINT without looking at it again, so -1 has to end them
        // here.
        ASSERT_GE(indexOf(PLAYBACK, "paced"), 0) << "the JACK server's device never appeared";
    }
    // Both are static because one server serves the whole suite, while gtest builds a new fixture
    // object for each test.
    static PacedHome* home;
    static bool serverReady;
};
PacedHome* AlsaPacedThread::home = nullptr;
bool AlsaPacedThread::serverReady = false;

}  // namespace

TEST_F(AlsaPacedThread, WaveOutHeadersAreDoneAtTheDevicesPace) {
    const WAVEFORMATEX f = pcm16();
    HWAVEOUT out;
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&out, (UINT)indexOf(PLAYBACK, "paced"), &f, 0, 0, CALLBACK_NULL));
    // A server that has just started may run late cycles back to back to
    // catch up: the device is timed once a first header has played.
    Headers warm(4, 2048);
    for (unsigned i = 0; i < warm.count; i++) {
        ASSERT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(out, &warm[i], sizeof(WAVEHDR)));
        ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(out, &warm[i], sizeof(WAVEHDR)));
    }
    ASSERT_TRUE(within(5000, [&] { return warm.allDone(); }));
    // 43 headers of 512 frames are 22016 frames, or 0.499 s at 44100 Hz.
    Headers h(43, 2048);  // half a second
    // The clock starts before the first write, so time spent inside waveOutWrite counts too.
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < h.count; i++) {
        ASSERT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(out, &h[i], sizeof(WAVEHDR)));
        ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(out, &h[i], sizeof(WAVEHDR)));
    }
    ASSERT_TRUE(within(5000, [&] { return h.allDone(); }));
    const double seconds = secondsSince(start);
    // Less the device's own buffer; an unpaced device takes it all at once.
    EXPECT_GT(seconds, 0.35);
    // The upper bound is loose, since a busy machine may report the last headers late.
    EXPECT_LT(seconds, 1.5);
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutClose(out));
}

TEST_F(AlsaPacedThread, TheDirectSoundCursorKeepsTheDevicesTime) {
    IDirectSound* ds = directSoundOf("paced");
    ASSERT_NE(nullptr, ds);
    IDirectSoundBuffer* b = ringOf(ds, 176400);  // one second
    ASSERT_NE(nullptr, b);
    ASSERT_EQ(DS_OK, b->Play(0, 0, DSBPLAY_LOOPING));
    // The first reading waits until playback is under way, so the start-up delay does not count as
    // lost time.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    DWORD play0, play1, write;
    ASSERT_EQ(DS_OK, b->GetCurrentPosition(&play0, &write));
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(DS_OK, b->GetCurrentPosition(&play1, &write));
    const double seconds = secondsSince(start);
    // Adding the ring size before subtracting keeps the unsigned difference right across a wrap:
    // from 170000 to 46520 it gives 52920 bytes, or 0.3 s. The result is unambiguous only while
    // less than one full second passes between the readings.
    const double moved = (double)((play1 + 176400 - play0) % 176400) / 176400.0;
    EXPECT_NEAR(seconds, moved, 0.06);
    ds->Release();
}
