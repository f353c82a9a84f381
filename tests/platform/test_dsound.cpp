// DirectSound over the scripted sound path, whose devices take frames
// without keeping time: the buffer's own clock paces the ring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DSound.h"
#include "PcmScripted.h"
#include "platform/wave_test_support.h"

namespace {

const pcm::Direction PLAYBACK = pcm::Direction::Playback;

// One device as the enumeration reported it. The strings are copies, so an entry can be compared
// after the callback has returned.
struct Entry {
    // False when the callback got a null GUID pointer; guid then holds no device's identity and
    // must not be compared as one.
    bool hasGuid;
    GUID guid;
    std::string description, module;
};

// Records each device in the vector passed as context. The entry is stored before the answer is
// chosen, so a device named "stop" still appears in the list although it ends the enumeration.
BOOL collect(GUID* guid, const char* description, const char* module, void* context) {
    auto* entries = (std::vector<Entry>*)context;
    Entry e{guid != nullptr, {}, description, module};
    if (guid) e.guid = *guid;
    entries->push_back(e);
    return e.description != "stop";
}

std::vector<Entry> enumerate() {
    std::vector<Entry> entries;
    EXPECT_EQ(DS_OK, DirectSoundEnumerateA(collect, &entries));
    return entries;
}

// Compares the bytes, which is enough because a GUID has no padding between its fields.
bool sameGuid(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof a) == 0; }

// Gives each test two scripted playback devices and owns the DirectSound object in ds. Tests call
// create() first, then secondary(), and watch the result from the other side through
// OrvScriptedPcmDevice and OrvScriptedPcmTakePlayed.
class DirectSoundThread : public ::testing::Test {
protected:
    void SetUp() override {
        OrvPcmUse("scripted");
        // The order matters: "speakers" is scripted device 0 and "headphones" is device 1, while
        // the enumeration puts the primary entry before both. The second list, of capture devices,
        // stays empty.
        OrvScriptedPcmDevices({"speakers", "headphones"}, {});
    }
    void TearDown() override {
        // Releasing ds also releases its buffers and closes their device, so this comes before the
        // device list is emptied. A test that releases ds itself must set it to null.
        if (ds) ds->Release();
        OrvScriptedPcmDevices({}, {});
    }

    // The device of the GUID (null: the default), exclusive.
    void create(const GUID* guid = nullptr) {
        // A failed ASSERT here leaves only this helper, not the calling test, which would go on
        // with ds as it is.
        ASSERT_EQ(DS_OK, DirectSoundCreate(guid, &ds, nullptr));
        ASSERT_EQ(DS_OK, ds->SetCooperativeLevel(GetForegroundWindow(), DSSCL_EXCLUSIVE));
    }
    // A looping secondary buffer of `bytes` in 16-bit stereo at 44100 Hz.
    IDirectSoundBuffer* secondary(DWORD bytes) {
        DSBUFFERDESC d{sizeof(DSBUFFERDESC), DSBCAPS_GETCURRENTPOSITION2, bytes, 0, &format};
        IDirectSoundBuffer* b = nullptr;
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. A caller can therefore get null back.
        EXPECT_EQ(DS_OK, ds->CreateSoundBuffer(&d, &b, nullptr));
        return b;
    }
    // Fills the whole ring with sample k = k (mod 32768).
    void ramp(IDirectSoundBuffer* b) {
        void* p1;
        DWORD n1;
        // The flag asks for the entire ring from offset 0, so it comes as one part and no pointers
        // for a second part are needed.
        ASSERT_EQ(DS_OK, b->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER));
        // The index counts 16-bit samples, left and right alternating, not frames. The mask keeps
        // values from 0 to 32767; a ring of 17640 bytes has samples 0 to 8819 and never reaches
        // it.
        for (DWORD k = 0; k < n1 / 2; k++) ((int16_t*)p1)[k] = (int16_t)(k & 0x7FFF);
        ASSERT_EQ(DS_OK, b->Unlock(p1, n1, nullptr, 0));
    }
    DWORD playCursor(IDirectSoundBuffer* b) {
        DWORD play = 0, write = 0;
        EXPECT_EQ(DS_OK, b->GetCurrentPosition(&play, &write));
        return play;
    }
    DWORD status(IDirectSoundBuffer* b) {
        // Starts at a value that is not a valid answer, so a call that leaves it unwritten is not
        // mistaken for a stopped buffer, whose status is 0.
        DWORD s = 0xFF;
        EXPECT_EQ(DS_OK, b->GetStatus(&s));
        return s;
    }

    // Buffer descriptions point at this member, and the timing test takes its byte rate from it:
    // 44100 frames of 4 bytes make 176400 bytes per second.
    WAVEFORMATEX format = pcm16();
    IDirectSound* ds = nullptr;
};

}  // namespace

TEST_F(DirectSoundThread, EnumeratesThePrimaryDeviceFirstThenEachPlaybackDevice) {
    const std::vector<Entry> e = enumerate();
    ASSERT_EQ(3u, e.size());
    EXPECT_FALSE(e[0].hasGuid);
    EXPECT_EQ("Primary Sound Driver", e[0].description);
    EXPECT_EQ("", e[0].module);
    EXPECT_EQ("speakers", e[1].description);
    EXPECT_EQ("speakers", e[1].module);
    EXPECT_EQ("headphones", e[2].description);
    // Both must have a GUID before the comparisons below mean anything.
    ASSERT_TRUE(e[1].hasGuid && e[2].hasGuid);
    EXPECT_FALSE(sameGuid(e[1].guid, e[2].guid));
    EXPECT_FALSE(sameGuid(e[1].guid, GUID{}));
    EXPECT_TRUE(sameGuid(e[2].guid, enumerate()[2].guid)) << "a device keeps its GUID";

    // The primary entry comes first and is answered TRUE, then "stop" is recorded and answered
    // FALSE, which makes two entries.
    OrvScriptedPcmDevices({"stop", "never reached"}, {});
    EXPECT_EQ(2u, enumerate().size()) << "a callback answering FALSE ends the enumeration";
    OrvScriptedPcmDevices({}, {});
    // Without playback devices even the primary entry is left out, and the default device cannot
    // be created. ds stays null, so TearDown has nothing to release.
    EXPECT_EQ(0u, enumerate().size());
    EXPECT_EQ(DSERR_NODRIVER, DirectSoundCreate(nullptr, &ds, nullptr));
    EXPECT_EQ(nullptr, ds);
}

TEST_F(DirectSoundThread, OpensTheDeviceOfItsGuidForASecondaryBuffer) {
    // Entry 2 of the enumeration is scripted device 1, because entry 0 is the primary one.
    const GUID headphones = enumerate()[2].guid;
    create(&headphones);
    IDirectSoundBuffer* b = secondary(4096);
    ASSERT_NE(nullptr, b);
    // The device is already open once the secondary buffer exists, before any Play.
    EXPECT_TRUE(OrvScriptedPcmDevice(PLAYBACK, 1).open);
    EXPECT_EQ(44100u, OrvScriptedPcmDevice(PLAYBACK, 1).format.rate);
    EXPECT_FALSE(OrvScriptedPcmDevice(PLAYBACK, 0).open);
    // Starts out non-null so that the check below proves that the failing call clears it.
    IDirectSoundBuffer* none = b;
    EXPECT_EQ(DSERR_INVALIDPARAM, ds->CreateSoundBuffer(nullptr, &none, nullptr));
    EXPECT_EQ(nullptr, none);
    // The buffer b goes with it and must not be used again until it is reassigned.
    ds->Release();  // releases its buffers too
    ds = nullptr;
    EXPECT_FALSE(OrvScriptedPcmDevice(PLAYBACK, 1).open);

    create();
    b = secondary(4096);
    EXPECT_TRUE(OrvScriptedPcmDevice(PLAYBACK, 0).open) << "no GUID: the first device";
    // A count of 0 means the last reference is gone. The device closes with its buffer, while ds
    // itself lives on.
    EXPECT_EQ(0u, b->Release());
    EXPECT_FALSE(OrvScriptedPcmDevice(PLAYBACK, 0).open);

    GUID unknown = headphones;
    // One flipped bit is enough to make a GUID that belongs to neither device.
    unknown.Data1 ^= 1;
    IDirectSound* other = nullptr;
    EXPECT_EQ(DSERR_NODRIVER, DirectSoundCreate(&unknown, &other, nullptr));
    EXPECT_EQ(nullptr, other);
}

TEST_F(DirectSoundThread, ChecksTheCooperativeLevelAndTheBufferDescriptions) {
    ASSERT_EQ(DS_OK, DirectSoundCreate(nullptr, &ds, nullptr));
    DSBUFFERDESC primary{sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
    IDirectSoundBuffer* p = nullptr;
    // No cooperative level has been set yet, and a primary buffer needs one.
    EXPECT_EQ(DSERR_PRIOLEVELNEEDED, ds->CreateSoundBuffer(&primary, &p, nullptr));
    EXPECT_EQ(DSERR_INVALIDPARAM, ds->SetCooperativeLevel(nullptr, DSSCL_EXCLUSIVE));
    EXPECT_EQ(DSERR_INVALIDPARAM, ds->SetCooperativeLevel(GetForegroundWindow(), 0));
    // The normal level is enough to create the primary buffer but not to set its format. Raising
    // the level to exclusive afterwards also takes effect for the buffer that already exists.
    ASSERT_EQ(DS_OK, ds->SetCooperativeLevel(GetForegroundWindow(), DSSCL_NORMAL));
    ASSERT_EQ(DS_OK, ds->CreateSoundBuffer(&primary, &p, nullptr));
    EXPECT_EQ(DSERR_PRIOLEVELNEEDED, p->SetFormat(&format));
    ASSERT_EQ(DS_OK, ds->SetCooperativeLevel(GetForegroundWindow(), DSSCL_EXCLUSIVE));
    EXPECT_EQ(DS_OK, p->SetFormat(&format));
    WAVEFORMATEX bad = format;
    // Contradicts the other fields, which give 176400. The table below uses the same format again
    // for a secondary buffer.
    bad.nAvgBytesPerSec = 1;
    EXPECT_EQ(DSERR_BADFORMAT, p->SetFormat(&bad));
    void* v;
    DWORD n;
    // A primary buffer here offers neither its memory nor play of its own.
    EXPECT_EQ(DSERR_INVALIDCALL, p->Lock(0, 4, &v, &n, nullptr, nullptr, 0));
    EXPECT_EQ(DSERR_INVALIDCALL, p->Play(0, 0, DSBPLAY_LOOPING));
    EXPECT_EQ(0u, p->Release());

    struct Case {
        const char* what;
        DSBUFFERDESC d;
        HRESULT result;
    };
    // Each row departs from an acceptable description in one respect. For example, 4098 bytes are
    // 1024 frames of 4 bytes and half a frame more.
    const Case cases[] = {
        {"a primary buffer with bytes", {sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 4096, 0, nullptr}, DSERR_INVALIDPARAM},
        {"a primary buffer with a format", {sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 0, 0, &format}, DSERR_INVALIDPARAM},
        {"no format", {sizeof(DSBUFFERDESC), 0, 4096, 0, nullptr}, DSERR_INVALIDPARAM},
        {"a bad format", {sizeof(DSBUFFERDESC), 0, 4096, 0, &bad}, DSERR_BADFORMAT},
        {"no bytes", {sizeof(DSBUFFERDESC), 0, 0, 0, &format}, DSERR_INVALIDPARAM},
        {"part of a frame", {sizeof(DSBUFFERDESC), 0, 4098, 0, &format}, DSERR_INVALIDPARAM},
        {"beyond the largest size", {sizeof(DSBUFFERDESC), 0, DSBSIZE_MAX + 4, 0, &format}, DSERR_INVALIDPARAM},
        {"a flag not offered", {sizeof(DSBUFFERDESC), 0x8000, 4096, 0, &format}, DSERR_INVALIDPARAM},
        {"a short description", {sizeof(DSBUFFERDESC) - 1, 0, 4096, 0, &format}, DSERR_INVALIDPARAM},
    };
    for (const Case& c : cases) {
        // Points at itself merely to be non-null, so that the null check shows that each refusal
        // clears the result.
        IDirectSoundBuffer* b = (IDirectSoundBuffer*)&b;
        EXPECT_EQ(c.result, ds->CreateSoundBuffer(&c.d, &b, nullptr)) << c.what;
        EXPECT_EQ(nullptr, b) << c.what;
    }
    // Neither the refused descriptions nor the released primary buffer leave the device open.
    EXPECT_FALSE(OrvScriptedPcmDevice(PLAYBACK, 0).open);
}

TEST_F(DirectSoundThread, LockGivesTheRingInTwoPartsAcrossItsEnd) {
    create();
    IDirectSoundBuffer* b = secondary(4096);
    void *p1, *p2;
    DWORD n1, n2;
    ASSERT_EQ(DS_OK, b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER));
    // Kept beyond the Unlock as the base address against which later locks are compared.
    unsigned char* const ring = (unsigned char*)p1;
    EXPECT_EQ(4096u, n1);
    EXPECT_EQ(nullptr, p2);
    EXPECT_EQ(0u, n2);
    for (DWORD k = 0; k < n1; k++) ASSERT_EQ(0, ring[k]) << "a new ring is silent";
    ASSERT_EQ(DS_OK, b->Unlock(p1, n1, p2, n2));

    // Only 4096 - 4000 = 96 bytes remain before the end, so the other 200 - 96 = 104 come from the
    // start of the ring.
    ASSERT_EQ(DS_OK, b->Lock(4000, 200, &p1, &n1, &p2, &n2, 0));
    EXPECT_EQ(ring + 4000, p1);
    EXPECT_EQ(96u, n1);
    EXPECT_EQ(ring, p2);
    EXPECT_EQ(104u, n2);
    EXPECT_EQ(DS_OK, b->Unlock(p1, n1, p2, n2));

    EXPECT_EQ(DSERR_INVALIDPARAM, b->Lock(4000, 200, &p1, &n1, nullptr, nullptr, 0)) << "no room for the second part";
    // An offset equal to the ring size is already outside, and a length may not exceed the ring.
    EXPECT_EQ(DSERR_INVALIDPARAM, b->Lock(4096, 4, &p1, &n1, &p2, &n2, 0));
    EXPECT_EQ(DSERR_INVALIDPARAM, b->Lock(0, 4100, &p1, &n1, &p2, &n2, 0));
    // Unlock checks what it is handed back: first a pointer outside the ring, then one inside it
    // with 200 bytes where only 96 remain.
    EXPECT_EQ(DSERR_INVALIDPARAM, b->Unlock(&n1, 4, nullptr, 0));
    EXPECT_EQ(DSERR_INVALIDPARAM, b->Unlock(ring + 4000, 200, nullptr, 0));
    EXPECT_EQ(DSERR_INVALIDPARAM, b->Play(0, 0, 0)) << "looping play only";
}

TEST_F(DirectSoundThread, ALoopingBufferPlaysItsRingOverAndOver) {
    create();
    IDirectSoundBuffer* b = secondary(4410 * 4);  // 100 ms
    ramp(b);
    EXPECT_EQ(0u, status(b));
    ASSERT_EQ(DS_OK, b->Play(0, 0, DSBPLAY_LOOPING));
    EXPECT_EQ(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING, status(b));
    std::vector<unsigned char> played;
    // Each take yields only what was played since the last one, so the pieces are joined. Three
    // rounds are 52920 bytes, about 300 ms of sound.
    ASSERT_TRUE(within(5000, [&] {
        std::vector<unsigned char> more = OrvScriptedPcmTakePlayed(0);
        played.insert(played.end(), more.begin(), more.end());
        return played.size() >= 3 * 4410 * 4;
    }));
    ASSERT_EQ(DS_OK, b->Stop());
    EXPECT_EQ(0u, status(b));
    const int16_t* s = (const int16_t*)played.data();
    // The ring holds 17640 / 2 = 8820 samples, so sample 8820 must be 0 again. A skipped or
    // repeated stretch would shift every value after it.
    for (size_t k = 0; k < played.size() / 2; k++) ASSERT_EQ((int16_t)((k % 8820) & 0x7FFF), s[k]) << k;
}

TEST_F(DirectSoundThread, ThePlayCursorMovesWithRealTimeAndStopsWithThePlay) {
    create();
    const DWORD bytesPerSecond = format.nAvgBytesPerSec;
    IDirectSoundBuffer* b = secondary(bytesPerSecond);  // one second
    // Both start at 1 so that the zeros below must have been written by the call.
    DWORD play = 1, write = 1;
    ASSERT_EQ(DS_OK, b->GetCurrentPosition(&play, &write));
    EXPECT_EQ(0u, play);
    EXPECT_EQ(0u, write);
    ASSERT_EQ(DS_OK, b->Play(0, 0, DSBPLAY_LOOPING));
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(DS_OK, b->GetCurrentPosition(&play, &write));
    // Uses the time that really passed, since a sleep may overrun. At 300 ms this is 52920 bytes,
    // and the tolerance is 50 ms or 8820 bytes. The comparison needs less than a second to have
    // passed, or the cursor would have wrapped.
    const double expected = secondsSince(start) * bytesPerSecond;
    EXPECT_NEAR(expected, play, 0.05 * bytesPerSecond);
    // The cursor stays on whole frames of 4 bytes.
    EXPECT_EQ(0u, play % 4);
    EXPECT_GT(write, play) << "the device has been given what comes after the play cursor";
    // That is 6144 bytes, or about 35 ms. The plain subtraction works because neither cursor is
    // near the end of the ring yet.
    EXPECT_LE(write - play, 3 * 512 * 4u) << "at most three periods ahead";

    ASSERT_EQ(DS_OK, b->Stop());
    const DWORD stopped = playCursor(b);
    // The expected value was taken shortly before the Stop, hence the slightly wider tolerance.
    EXPECT_NEAR(expected, stopped, 0.06 * bytesPerSecond);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(DS_OK, b->GetCurrentPosition(&play, &write));
    EXPECT_EQ(stopped, play);
    // With nothing playing, the write cursor falls back to the play cursor.
    EXPECT_EQ(stopped, write);

    // Play goes on from there; a move sets the cursor.
    ASSERT_EQ(DS_OK, b->Play(0, 0, DSBPLAY_LOOPING));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NEAR(stopped + 0.1 * bytesPerSecond, playCursor(b), 0.05 * bytesPerSecond);
    // The cursor is set 400 bytes before the end. In 100 ms it moves 17640 bytes, which uses up
    // those 400 and leaves it near 17240 from the start.
    ASSERT_EQ(DS_OK, b->SetCurrentPosition(bytesPerSecond - 400));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NEAR(0.1 * bytesPerSecond - 400, playCursor(b), 0.05 * bytesPerSecond) << "past the end, from the start";
    // The ring size itself is no valid position; the last byte is at one less.
    EXPECT_EQ(DSERR_INVALIDPARAM, b->SetCurrentPosition(bytesPerSecond));
}

TEST_F(DirectSoundThread, AFailingDeviceLosesTheBufferUntilRestored) {
    create();
    IDirectSoundBuffer* b = secondary(8192);
    ASSERT_EQ(DS_OK, b->Play(0, 0, DSBPLAY_LOOPING));
    OrvScriptedPcmFail(true);
    // The loss shows up only after play runs into the failure, so the status is polled. It must
    // equal the lost flag alone, with playing and looping gone.
    ASSERT_TRUE(within(5000, [&] { return status(b) == DSBSTATUS_BUFFERLOST; }));
    void *p1, *p2;
    DWORD n1, n2, play, write;
    EXPECT_EQ(DSERR_BUFFERLOST, b->Lock(0, 4, &p1, &n1, &p2, &n2, 0));
    EXPECT_EQ(DSERR_BUFFERLOST, b->GetCurrentPosition(&play, &write));
    EXPECT_EQ(DSERR_BUFFERLOST, b->Play(0, 0, DSBPLAY_LOOPING));
    // Stop is accepted on a lost buffer, unlike the calls above.
    EXPECT_EQ(DS_OK, b->Stop());
    EXPECT_EQ(DSERR_BUFFERLOST, b->Restore()) << "the device is still gone";
    EXPECT_EQ(DSBSTATUS_BUFFERLOST, status(b));

    OrvScriptedPcmFail(false);
    // Throws away what was played before the failure, so that the last wait can succeed only on
    // new sound.
    OrvScriptedPcmTakePlayed(0);
    ASSERT_EQ(DS_OK, b->Restore());
    // Restore does not resume play: the buffer comes back stopped and needs another Play.
    EXPECT_EQ(0u, status(b));
    ASSERT_EQ(DS_OK, b->SetCurrentPosition(0));
    ASSERT_EQ(DS_OK, b->Play(0, 0, DSBPLAY_LOOPING));
    EXPECT_EQ(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING, status(b));
    EXPECT_TRUE(within(5000, [&] { return !OrvScriptedPcmTakePlayed(0).empty(); }));
    // One open for the creation and one for the successful Restore; the failed Restore adds none.
    EXPECT_EQ(2u, OrvScriptedPcmDevice(PLAYBACK, 0).opens);
}
