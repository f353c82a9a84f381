// A JACK server of its own name on the dummy driver (a paced device
// without hardware), started for one test and stopped by its process id,
// and a HOME whose ALSA configuration lists no device, so that only JACK's
// devices are seen. The server's name and HOME are in the environment of
// this process, and of the programs it starts, while the object lives.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

class DummyJack {
public:
    DummyJack(int rate, int period) {
        char templ[] = "/tmp/orvjackXXXXXX";
        if (!mkdtemp(templ)) return;
        home = templ;
        std::ofstream(home + "/.asoundrc") << "pcm.!default { type hw card 99 }\n";
        name = "orvtest" + std::to_string(getpid());
        const char* h = getenv("HOME");
        oldHome = h ? h : "";
        setenv("HOME", home.c_str(), 1);
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        pid = fork();
        if (pid == 0) {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            std::string r = std::to_string(rate), p = std::to_string(period);
            execlp("jackd", "jackd", "-n", name.c_str(), "-d", "dummy", "-r", r.c_str(), "-p", p.c_str(),
                   (char*)nullptr);
            _exit(127);
        }
    }
    ~DummyJack() {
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
        if (oldHome.empty()) unsetenv("HOME");
        else setenv("HOME", oldHome.c_str(), 1);
        unlink((home + "/.asoundrc").c_str());
        rmdir(home.c_str());
    }
    DummyJack(const DummyJack&) = delete;
    DummyJack& operator=(const DummyJack&) = delete;

    pid_t pid = -1;
    std::string name, home;

private:
    std::string oldHome;
};
