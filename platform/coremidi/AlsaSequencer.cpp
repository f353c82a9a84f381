// The ALSA sequencer back-end: every other client's readable port is a
// source and every writable port a destination, as listed when the layer
// starts. One input port of ours subscribes to the sources that are
// listened to; one output port sends directly to a destination.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Backend.h"

namespace coremidi {
namespace {

// Calls from the program go out under the lock, while a thread of its own waits for incoming
// events and passes them to deliver(). Ports are known by one number that packs client and port.
class AlsaBackend : public Backend {
public:
    // May return false half way through. The destructor copes with that, as it checks each handle
    // before freeing it.
    bool start() {
        // Only where the device node exists: a missing sequencer is no error.
        if (access("/dev/snd/seq", R_OK | W_OK) != 0) return false;
        // Non-blocking mode lets readLoop empty the input and then return to its poll, where it
        // can notice stop.
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
            seq = nullptr;
            return false;
        }
        snd_seq_set_client_name(seq, "Orv");
        self = snd_seq_client_id(seq);
        // The capabilities are seen from the other side: others write into our input port and read
        // from our output port.
        inPort = snd_seq_create_simple_port(seq, "Orv input", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        outPort = snd_seq_create_simple_port(seq, "Orv output", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                             SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (inPort < 0 || outPort < 0 || snd_midi_event_new(256, &encoder) < 0 ||
            snd_midi_event_new(65536, &decoder) < 0)
            return false;
        snd_midi_event_no_status(decoder, 1);  // every decoded message carries its status byte
        // The map of sources is filled before the thread starts and not changed afterwards, so
        // readLoop can search it without the lock.
        listPorts();
        reader = std::thread([this] { readLoop(); });
        return true;
    }

    ~AlsaBackend() override {
        // The thread uses seq and decoder, so it has to end before they are freed. It may take one
        // poll timeout to see the flag.
        stop = true;
        if (reader.joinable()) reader.join();
        if (encoder) snd_midi_event_free(encoder);
        if (decoder) snd_midi_event_free(decoder);
        if (seq) snd_seq_close(seq);
    }

    const char* name() const override { return "alsa"; }

    void listen(MIDIEndpointRef, unsigned address) override {
        std::lock_guard<std::mutex> g(lock);
        // Undoes the packing done in listPorts: the client is above the low 8 bits, the port
        // within them.
        snd_seq_connect_from(seq, inPort, (int)(address >> 8), (int)(address & 0xFF));
    }

    void unlisten(MIDIEndpointRef, unsigned address) override {
        std::lock_guard<std::mutex> g(lock);
        snd_seq_disconnect_from(seq, inPort, (int)(address >> 8), (int)(address & 0xFF));
    }

    void send(MIDIEndpointRef, unsigned address, const Byte* data, unsigned length) override {
        std::lock_guard<std::mutex> g(lock);
        snd_seq_event_t ev;
        // Reads the first byte unchecked, so length must be at least 1. A system exclusive message
        // goes out whole as one event that points at the caller's data, without passing through
        // the encoder.
        if (data[0] == 0xF0) {
            snd_seq_ev_clear(&ev);
            snd_seq_ev_set_sysex(&ev, length, (void*)data);
            output(ev, address);
            return;
        }
        // Drops the remains of an unfinished message, so that they do not mix with this one.
        snd_midi_event_reset_encode(encoder);
        for (unsigned i = 0; i < length; i++) {
            snd_seq_ev_clear(&ev);
            // The encoder returns 1 when a byte completes a message. For 90 3C 64 that is the
            // third byte, so one event is sent; data with several messages gives several events.
            if (snd_midi_event_encode_byte(encoder, data[i], &ev) == 1) output(ev, address);
        }
    }

private:
    snd_seq_t* seq = nullptr;
    int self = -1, inPort = -1, outPort = -1;
    snd_midi_event_t* encoder = nullptr;
    snd_midi_event_t* decoder = nullptr;
    std::mutex lock;  // everything but the receiving thread's input calls
    std::map<unsigned, MIDIEndpointRef> sources;  // address -> endpoint
    std::atomic<bool> stop{false};
    std::thread reader;

    void output(snd_seq_event_t& ev, unsigned address) {
        snd_seq_ev_set_source(&ev, outPort);
        snd_seq_ev_set_dest(&ev, (int)(address >> 8), (int)(address & 0xFF));
        // Bypasses the sequencer's queues, so the event is delivered without scheduling.
        snd_seq_ev_set_direct(&ev);
        snd_seq_event_output_direct(seq, &ev);
    }

    void listPorts() {
        snd_seq_client_info_t* client;
        snd_seq_port_info_t* port;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        // The query looks for the next higher number, so -1 makes it start with client 0. The port
        // query below starts the same way.
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(seq, client) >= 0) {
            int c = snd_seq_client_info_get_client(client);
            // Without this our own two ports would be offered as endpoints as well.
            if (c == self || c == SND_SEQ_CLIENT_SYSTEM) continue;
            std::string clientName = snd_seq_client_info_get_name(client);
            snd_seq_port_info_set_client(port, c);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(seq, port) >= 0) {
                unsigned caps = snd_seq_port_info_get_capability(port);
                if (caps & SND_SEQ_PORT_CAP_NO_EXPORT) continue;
                // Client 128 with port 1 becomes 128 * 256 + 1 = 32769.
                unsigned address = ((unsigned)c << 8) | (unsigned)snd_seq_port_info_get_port(port);
                std::string portName = snd_seq_port_info_get_name(port);
                const unsigned in = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
                const unsigned out = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
                // Both bits are needed: a port that can be read but not subscribed to is no
                // source. A port that qualifies both ways gets two endpoints with the same
                // address, and only the source goes into the map, since only incoming events are
                // looked up.
                if ((caps & in) == in) sources[address] = addEndpoint(true, portName, "ALSA", clientName, address);
                if ((caps & out) == out) addEndpoint(false, portName, "ALSA", clientName, address);
            }
        }
    }

    void readLoop() {
        int n = snd_seq_poll_descriptors_count(seq, POLLIN);
        // At least one element, so that data() points at real storage even if the count is 0 or an
        // error.
        std::vector<pollfd> fds((size_t)(n > 0 ? n : 1));
        n = snd_seq_poll_descriptors(seq, fds.data(), (unsigned)fds.size(), POLLIN);
        std::vector<Byte> buffer(sizeof(MIDIPacketList) + 65536);
        std::vector<Byte> bytes(65536);
        while (!stop) {
            // The 50 ms limit is what lets the loop see stop while nothing arrives.
            if (poll(fds.data(), (nfds_t)n, 50) <= 0) continue;
            snd_seq_event_t* ev = nullptr;
            // Reads until nothing is left, because events already fetched into the library's own
            // buffer would not wake the poll.
            while (!stop && snd_seq_event_input(seq, &ev) >= 0 && ev) {
                auto s = sources.find(((unsigned)ev->source.client << 8) | ev->source.port);
                // Events from ports that were not listed at the start have no endpoint and are
                // dropped.
                if (s == sources.end()) continue;
                long count = snd_midi_event_decode(decoder, bytes.data(), (long)bytes.size(), ev);
                // Some sequencer events, such as notices about subscriptions, have no MIDI bytes
                // to decode.
                if (count <= 0) continue;
                MIDIPacketList* list = (MIDIPacketList*)buffer.data();
                // The list is begun anew for each event and holds a single packet, stamped with
                // the time of reading, not a time from the event.
                MIDIPacketListAdd(list, buffer.size(), MIDIPacketListInit(list), now(), (unsigned long)count,
                                  bytes.data());
                deliver(s->second, list);
            }
        }
    }
};

}  // namespace

// The caller owns the result. Null means that this back-end is not available, and whatever start()
// had opened is released by the delete.
Backend* makeAlsaBackend() {
    AlsaBackend* b = new AlsaBackend();
    if (b->start()) return b;
    delete b;
    return nullptr;
}

}  // namespace coremidi
