// A JACK server of the test's own on the dummy driver: paced at its rate
// without hardware, started here and stopped by its process id. While it
// lives, JACK_DEFAULT_SERVER names it, so that JACK clients (PortAudio's
// JACK devices, ALSA's `jack` PCM) reach it.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

class DummyJackServer {
public:
    DummyJackServer(int rate, int period) : rate(rate), period(period) {
        name = "orvtest" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        start();
    }
    ~DummyJackServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st;
            bool gone = false;
            for (int i = 0; i < 300 && !gone; i++) {
                gone = waitpid(pid, &st, WNOHANG) == pid;
                if (!gone) usleep(10000);
            }
            if (!gone) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
            }
        }
        unsetenv("JACK_DEFAULT_SERVER");
        unsetenv("JACK_NO_AUDIO_RESERVATION");
    }
    // Waits, at most `seconds`, until the server answers. A server that
    // ended meanwhile (JACK refuses a server while its registry of running
    // servers is full, as it can be while many tests run at once) is
    // started again.
    bool ready(int seconds) {
        const time_t end = time(nullptr) + seconds;
        for (;;) {
            if (pid <= 0) return false;
            const long left = (long)(end - time(nullptr));
            if (left <= 0) return false;
            if (answers(left < 5 ? left : 5)) return true;
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                usleep(200000);
                start();
            }
        }
    }
    DummyJackServer(const DummyJackServer&) = delete;
    DummyJackServer& operator=(const DummyJackServer&) = delete;

    pid_t pid = -1;
    std::string name;

private:
    void start() {
        pid = fork();
        if (pid == 0) {
            if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
            const std::string r = std::to_string(rate), p = std::to_string(period);
            execlp("jackd", "jackd", "-n", name.c_str(), "-d", "dummy", "-r", r.c_str(), "-p", p.c_str(),
                   (char*)nullptr);
            _exit(127);
        }
    }
    // Whether the server answers within `seconds`.
    bool answers(long seconds) const {
        const pid_t waiter = fork();
        if (waiter == 0) {
            if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
            const std::string t = std::to_string(seconds);
            execlp("jack_wait", "jack_wait", "-s", name.c_str(), "-w", "-t", t.c_str(), (char*)nullptr);
            _exit(127);
        }
        int st = 0;
        return waiter > 0 && waitpid(waiter, &st, 0) == waiter && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    }
    int rate, period;
};
