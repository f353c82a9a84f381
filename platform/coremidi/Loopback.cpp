// The loopback back-end: named sources and destinations inside the process,
// optionally backed by FIFOs and files in a folder for another process.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "Backend.h"
#include "CoreMIDILoopback.h"

namespace coremidi {
namespace {

// Provides a back-end whose endpoints live in the process or stand on FIFOs and files of a folder.
// The address tells them apart: 0 for in-process endpoints, whose sent packets queue until taken,
// and 1 upward for those of the folder. One reader thread turns FIFO bytes into packet lists for
// deliver(), while the inject functions deliver on the caller's own thread. The Orv functions find
// the live back-end through current, which currentLock guards.
class LoopbackBackend;
std::mutex currentLock;
LoopbackBackend* current = nullptr;

class LoopbackBackend : public Backend {
public:
    explicit LoopbackBackend(const char* folder) {
        if (folder && *folder) openFolder(folder);
        std::lock_guard<std::mutex> g(currentLock);
        current = this;
    }

    ~LoopbackBackend() override {
        {
            std::lock_guard<std::mutex> g(currentLock);
            // A newer back-end may already have taken current, and its entry must stay.
            if (current == this) current = nullptr;
        }
        // The reader is joined before the descriptors are closed, since it still polls them. It
        // may first have to finish a delivery, which needs dispatchLock, so the destroying thread
        // must not hold that lock.
        stop = true;
        if (reader.joinable()) reader.join();
        for (auto& s : fifoSources) close(s.fd);
        for (auto& d : fileDestinations) close(d.second);
    }

    const char* name() const override { return "loopback"; }

    void send(MIDIEndpointRef destination, unsigned address, const Byte* data, unsigned length) override {
        // fileDestinations is filled during construction and then only read, so this lookup takes
        // no lock; sent keeps changing and needs sentLock.
        if (address) {
            auto f = fileDestinations.find(address);
            if (f != fileDestinations.end()) writeAll(f->second, data, length);
            return;
        }
        std::lock_guard<std::mutex> g(sentLock);
        sent[destination].emplace_back(data, data + length);
    }

    std::vector<std::vector<Byte>> take(MIDIEndpointRef destination) {
        std::lock_guard<std::mutex> g(sentLock);
        std::vector<std::vector<Byte>> out;
        out.swap(sent[destination]);
        return out;
    }

private:
    struct FifoSource {
        int fd;
        MIDIEndpointRef ref;
    };
    std::mutex sentLock;
    std::map<MIDIEndpointRef, std::vector<std::vector<Byte>>> sent;
    std::vector<FifoSource> fifoSources;
    std::map<unsigned, int> fileDestinations;  // address -> descriptor
    std::atomic<bool> stop{false};
    std::thread reader;

    static void writeAll(int fd, const Byte* data, unsigned length) {
        // write() may take only part: of 10 bytes with 6 written, data moves on by 6 and 4 remain.
        // A result of 0 or less drops the rest.
        while (length) {
            ssize_t n = write(fd, data, length);
            if (n <= 0) return;
            data += n;
            length -= (unsigned)n;
        }
    }

    void openFolder(const char* folder) {
        std::vector<std::string> names;
        if (DIR* d = opendir(folder)) {
            while (dirent* e = readdir(d)) names.push_back(e->d_name);
            closedir(d);
        }
        // readdir() promises no order; sorting makes addresses and endpoint indexes repeat from
        // run to run.
        std::sort(names.begin(), names.end());
        unsigned nextAddress = 1;
        for (const std::string& n : names) {
            std::string path = std::string(folder) + "/" + n;
            struct stat st;
            if (lstat(path.c_str(), &st) != 0) continue;
            if (n.rfind("source-", 0) == 0 && S_ISFIFO(st.st_mode)) {
                // Read and write: the FIFO never reports a hang-up between writers.
                int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) continue;
                // 7 is the length of the prefix, so "source-keys" becomes "keys".
                fifoSources.push_back({fd, addEndpoint(true, n.substr(7), "Orv", "loopback", nextAddress++)});
            } else if (n.rfind("destination-", 0) == 0 && S_ISREG(st.st_mode)) {
                int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) continue;
                unsigned a = nextAddress++;
                fileDestinations[a] = fd;
                addEndpoint(false, n.substr(12), "Orv", "loopback", a);
            }
        }
        // Started last, because the thread reads fifoSources without a lock.
        if (!fifoSources.empty()) reader = std::thread([this] { readLoop(); });
    }

    void readLoop() {
        std::vector<pollfd> fds;
        for (auto& s : fifoSources) fds.push_back({s.fd, POLLIN, 0});
        // A full read of 256 bytes needs 4 + 10 + 256 = 270 bytes, within the 286 of the buffer.
        alignas(4) Byte buffer[sizeof(MIDIPacketList) + 16];
        while (!stop) {
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            for (size_t i = 0; i < fds.size(); i++) {
                if (!(fds[i].revents & POLLIN)) continue;
                Byte data[256];
                // One read per source and round: 600 waiting bytes can arrive as packets of 256,
                // 256 and 88, cut without regard to MIDI message borders.
                ssize_t n = read(fds[i].fd, data, sizeof data);
                if (n <= 0) continue;
                MIDIPacketList* list = (MIDIPacketList*)buffer;
                MIDIPacketListAdd(list, sizeof buffer, MIDIPacketListInit(list), now(), (unsigned long)n, data);
                deliver(fifoSources[i].ref, list);
            }
        }
    }
};

LoopbackBackend* loopback() {
    std::lock_guard<std::mutex> g(currentLock);
    return current;
}

}  // namespace

Backend* makeLoopbackBackend(const char* folder) { return new LoopbackBackend(folder); }

}  // namespace coremidi

using namespace coremidi;

MIDIEndpointRef OrvLoopbackAddSource(const char* name, const char* manufacturer, const char* model) {
    return loopback() ? addEndpoint(true, name, manufacturer, model, 0) : 0;
}

MIDIEndpointRef OrvLoopbackAddDestination(const char* name, const char* manufacturer, const char* model) {
    return loopback() ? addEndpoint(false, name, manufacturer, model, 0) : 0;
}

void OrvLoopbackRemove(MIDIEndpointRef endpoint) { removeEndpoint(endpoint); }

void OrvLoopbackInject(MIDIEndpointRef source, const MIDIPacketList* list) {
    unsigned address = 0;
    // The address itself is not used; the lookup turns away unknown endpoints and destinations.
    if (loopback() && endpointAddress(source, true, address)) deliver(source, list);
}

void OrvLoopbackInjectBytes(MIDIEndpointRef source, const Byte* data, unsigned length, MIDITimeStamp time) {
    // The extra length makes room beyond the 256 bytes of data: 1000 bytes need 1014 and get 1286.
    std::vector<Byte> buffer(sizeof(MIDIPacketList) + length + 16);
    MIDIPacketList* list = (MIDIPacketList*)buffer.data();
    MIDIPacketListAdd(list, buffer.size(), MIDIPacketListInit(list), time, length, data);
    OrvLoopbackInject(source, list);
}

// Folder destinations give an empty result, as their bytes go to the file and not to the queue.
std::vector<std::vector<Byte>> OrvLoopbackTakeSent(MIDIEndpointRef destination) {
    LoopbackBackend* b = loopback();
    return b ? b->take(destination) : std::vector<std::vector<Byte>>{};
}
