// A delay time raised from inside the audio pass allocates nothing on the
// audio thread, and the longer delay still takes effect. Every operator new
// of this program is counted while the thread that runs the passes says so.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Delays.h"
#include "DelayFixture.h"

namespace {
thread_local bool counting = false;
std::atomic<long> counted{0};

void* allocate(std::size_t n) {
    if (counting) counted++;
    return std::malloc(n ? n : 1);
}
}  // namespace

void* operator new(std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using delaytest::AIN0;
using delaytest::AOUT0;
using delaytest::KIN0;

const unsigned BLOCK = 100;  // the ramp then holds each sample's own index

// Passes on a thread of their own, counting what that thread allocates.
long countedPasses(delaytest::Engine& e, int passes) {
    counted = 0;
    std::thread audio([&] {
        counting = true;
        for (int i = 0; i < passes; i++) e.engine.loopa();
        counting = false;
    });
    audio.join();
    return counted;
}

float seconds(int samples) { return ((float)samples + 0.5f) / 44100.0f; }

// ramp -> delay -> recorder; upsamp -> decimate -> the delay's time input,
// so every block fires the time onto the delay from the audio thread.
TEST(DelayTimeFromTheAudioPass, GrowsTheLineWithoutAllocatingAndTakesEffect) {
    delaytest::Engine e(BLOCK);
    const int ramp = e.add("rec.ramp"), line = e.add("delay"), rec = e.add("rec.audio");
    const int time = e.add("upsamp"), fire = e.add("decimate");
    e.engine.NewWire(ramp, AOUT0, line, AIN0);
    e.engine.NewWire(line, AOUT0, rec, AIN0);
    e.engine.NewWire(time, AOUT0, fire, AIN0);
    e.engine.NewWire(fire, delaytest::KOUT0, line, KIN0);
    Baseclass* holder = e.engine.module(time);
    holder->kin(0.0f, 1);  // no slew: the time holds from the next block on
    holder->kin(seconds(10), 0);
    std::vector<float>& heard = e.get<delaytest::AudioRecorder>(rec).samples;
    heard.reserve(200 * BLOCK);  // the recorder itself never allocates in the counted passes
    countedPasses(e, 3);         // the schedule is compiled; the line is 10 samples long
    ASSERT_EQ(heard.size(), 3 * BLOCK);
    EXPECT_EQ(heard.back(), (float)(3 * BLOCK - 1 - 10));

    holder->kin(seconds(12000), 0);
    EXPECT_EQ(countedPasses(e, 197), 0) << "allocations on the audio thread";
    ASSERT_EQ(heard.size(), 200 * BLOCK);
    for (int t = 199 * (int)BLOCK; t < 200 * (int)BLOCK; t++) EXPECT_EQ(heard[t], (float)(t - 12000)) << t;
}

// delayOK reads its taps within the line its maximum time gave it.
TEST(DelayTimeFromTheAudioPass, DelayOKTapTimesNeverAllocate) {
    delayOK d;
    d.setsamplerate(32768);  // delay times in samples are exact binary fractions of a second
    std::string max = "1", up = "_UP";
    d.conversate(&max[0]);
    d.conversate(&up[0]);  // control form: every value is one sample
    std::vector<float> y;
    y.reserve(30000);
    counted = 0;
    std::thread audio([&] {
        counting = true;
        d.kin(10.0f / 32768, 1);
        for (int n = 0; n < 100; n++) d.kin((float)n, 0);
        d.kin(20000.0f / 32768, 1);
        for (int n = 100; n < 30000; n++) {
            d.kin((float)n, 0);
            float v = 0;
            d.kout(v, 0);
            y.push_back(v);
        }
        counting = false;
    });
    audio.join();
    EXPECT_EQ(counted, 0);
    EXPECT_EQ(y.back(), 29999.0f - 20000.0f);
}

}  // namespace
