// Clients, ports, endpoints and connections, over the chosen back-end.
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "Backend.h"
#include "CoreMIDILoopback.h"

namespace coremidi {
namespace {

// Keeps the tables of clients, ports, endpoints and connections, and links the public calls to one
// back-end chosen on first use. Back-ends register endpoints and pass incoming lists to deliver(),
// which runs the read procedure of each connection to that source. Outgoing packets go from
// MIDISend or MIDISendSysex through an endpoint lookup to the back-end's send(). registryLock
// guards clients, ports and endpoints; dispatchLock guards connections. Calls that may create the
// back-end do so before taking a lock, because its creation can itself take both.
struct Endpoint {
    MIDIEndpointRef ref;
    bool source;
    std::string name, manufacturer, model;
    unsigned address;  // the back-end's own address of the endpoint
};

struct Port {
    MIDIPortRef ref;
    MIDIClientRef client;
    MIDIReadProc readProc;  // null for an output port
    void* refCon;
};

// Holds copies of the port's read procedure and refCon, so deliver() needs neither the port table
// nor registryLock.
struct Connection {
    MIDIPortRef port;
    MIDIEndpointRef source;
    MIDIReadProc readProc;
    void* readRefCon;
    void* connRefCon;
};

// Lock order: dispatchLock before registryLock. The dispatch lock is held
// while read procedures run, which makes disconnecting synchronous.
std::mutex registryLock;
std::recursive_mutex dispatchLock;
std::vector<Endpoint> endpoints;
std::vector<MIDIClientRef> clients;
std::vector<Port> ports;
std::vector<Connection> connections;
// Starts at 1 because 0 means no endpoint in lookups and all sources in dropConnections().
// Clients, ports and endpoints share the counter, so a port's number does not match an endpoint.
MIDIObjectRef nextRef = 1;
std::unique_ptr<Backend> backend;
std::once_flag chosen;

// An unset or empty setting tries ALSA and falls back to none. "alsa" does the same, so a failure
// there shows as missing endpoints, not as an error.
Backend* chooseBackend() {
    const char* setting = getenv("ORV_MIDI");
    std::string s = setting ? setting : "";
    if (s == "none") return makeNoneBackend();
    if (s == "loopback") return makeLoopbackBackend(getenv("ORV_MIDI_LOOPBACK_DIR"));
    if (s == "alsa" || s.empty()) {
        if (Backend* b = makeAlsaBackend()) return b;
    }
    return makeNoneBackend();
}

Backend& theBackend() {
    std::call_once(chosen, [] {
        Backend* b = chooseBackend();
        // The back-end's own thread may already be calling deliver() by now. It finds no
        // connections, since MIDIPortConnectSource() first waits for this choice to finish.
        std::lock_guard<std::recursive_mutex> d(dispatchLock);
        backend.reset(b);
    });
    return *backend;
}

MIDIObjectRef newRef() { return nextRef++; }  // caller holds registryLock

Port* findPort(MIDIPortRef ref) {
    for (Port& p : ports)
        if (p.ref == ref) return &p;
    return nullptr;
}

const Endpoint* findEndpoint(MIDIObjectRef ref) {
    for (const Endpoint& e : endpoints)
        if (e.ref == ref) return &e;
    return nullptr;
}

// Counts only endpoints of the asked direction, in the order they were added. With source A,
// destination B, source C, source index 1 passes A at k = 0, skips B uncounted and returns C.
MIDIEndpointRef nthEndpoint(bool source, ItemCount index) {
    theBackend();
    std::lock_guard<std::mutex> g(registryLock);
    ItemCount k = 0;
    for (const Endpoint& e : endpoints)
        if (e.source == source && k++ == index) return e.ref;
    return 0;
}

ItemCount countEndpoints(bool source) {
    theBackend();
    std::lock_guard<std::mutex> g(registryLock);
    ItemCount k = 0;
    for (const Endpoint& e : endpoints)
        if (e.source == source) k++;
    return k;
}

bool sourceListened(MIDIEndpointRef source) {  // caller holds dispatchLock
    for (const Connection& c : connections)
        if (c.source == source) return true;
    return false;
}

// Drops the port's connections; the caller holds dispatchLock.
void dropConnections(MIDIPortRef port, MIDIEndpointRef onlySource) {
    for (size_t i = 0; i < connections.size();) {
        // Copied because erase() overwrites or destroys the element, and its source is needed
        // afterwards.
        Connection c = connections[i];
        if (c.port == port && (onlySource == 0 || c.source == onlySource)) {
            connections.erase(connections.begin() + (long)i);
            unsigned address = 0;
            // Tested after the erase, so the back-end stops listening only when the source's last
            // connection has gone. endpointAddress() takes registryLock, which is not recursive,
            // so the caller must not hold it.
            if (!sourceListened(c.source) && endpointAddress(c.source, true, address))
                backend->unlisten(c.source, address);
        } else {
            i++;
        }
    }
}

}  // namespace

MIDIEndpointRef addEndpoint(bool source, const std::string& name, const std::string& manufacturer,
                            const std::string& model, unsigned address) {
    std::lock_guard<std::mutex> g(registryLock);
    MIDIEndpointRef ref = newRef();
    endpoints.push_back({ref, source, name, manufacturer, model, address});
    return ref;
}

void removeEndpoint(MIDIEndpointRef endpoint) {
    // Waits for a delivery running on another thread, so no read procedure is still handling the
    // source there when it disappears. unlisten() is not called for the connections dropped here.
    std::lock_guard<std::recursive_mutex> d(dispatchLock);
    for (size_t i = 0; i < connections.size();) {
        if (connections[i].source == endpoint) connections.erase(connections.begin() + (long)i);
        else i++;
    }
    std::lock_guard<std::mutex> g(registryLock);
    for (size_t i = 0; i < endpoints.size(); i++)
        if (endpoints[i].ref == endpoint) {
            endpoints.erase(endpoints.begin() + (long)i);
            return;
        }
}

bool endpointAddress(MIDIEndpointRef endpoint, bool source, unsigned& address) {
    std::lock_guard<std::mutex> g(registryLock);
    const Endpoint* e = findEndpoint(endpoint);
    if (!e || e->source != source) return false;
    address = e->address;
    return true;
}

void deliver(MIDIEndpointRef source, const MIDIPacketList* list) {
    if (!list) return;
    // Read procedures run under this lock but without registryLock, so they can call back into the
    // layer. The lock is recursive so that they can also connect or disconnect.
    std::lock_guard<std::recursive_mutex> d(dispatchLock);
    for (size_t i = 0; i < connections.size(); i++) {
        // A copy, since a read procedure may change connections and so move or free the element
        // while it runs.
        const Connection c = connections[i];
        if (c.source == source && c.readProc) c.readProc(list, c.readRefCon, c.connRefCon);
    }
}

MIDITimeStamp now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 12 s and 345678901 ns give 12000 + 345 = 12345 ms.
    return (MIDITimeStamp)ts.tv_sec * 1000u + (MIDITimeStamp)ts.tv_nsec / 1000000u;
}

// The back-end without endpoints.
namespace {
class NoneBackend : public Backend {
public:
    const char* name() const override { return "none"; }
    void send(MIDIEndpointRef, unsigned, const Byte*, unsigned) override {}
};
}  // namespace
Backend* makeNoneBackend() { return new NoneBackend(); }

}  // namespace coremidi

using namespace coremidi;

const char* OrvMIDIBackendName() { return theBackend().name(); }

void OrvMIDIUseLoopback() {
    // Completes the first-use choice now; otherwise a later theBackend() call would still run it
    // and replace the loopback.
    theBackend();
    std::unique_ptr<Backend> old;
    {
        std::lock_guard<std::recursive_mutex> d(dispatchLock);
        connections.clear();
        std::lock_guard<std::mutex> g(registryLock);
        endpoints.clear();
        old = std::move(backend);
        // The folder must be null here: opening one could call addEndpoint(), which would lock
        // registryLock again on this thread.
        backend.reset(makeLoopbackBackend(nullptr));
    }
    old.reset();  // unlocked: its receiving thread may be inside deliver()
}

MIDITimeStamp MIDIGetCurrentTime() { return now(); }

MIDIPacket* MIDIPacketListInit(MIDIPacketList* list) {
    list->numPackets = 0;
    return &list->packet[0];
}

// Writes at current if the header and data end within listSize, counted from the start of the
// list. A first packet of 3 bytes starts at offset 4 and ends at 4 + 10 + 3 = 17, so listSize must
// be at least 17. On null the list is unchanged.
MIDIPacket* MIDIPacketListAdd(MIDIPacketList* list, unsigned long listSize, MIDIPacket* current,
                              MIDITimeStamp time, unsigned long length, const Byte* data) {
    if (!list || !current || length > 65535) return nullptr;
    const Byte* start = (const Byte*)list;
    const Byte* end = (const Byte*)current + 10 + length;
    if (end > start + listSize) return nullptr;
    current->timeStamp = time;
    current->length = (uint16_t)length;
    if (length) memcpy(current->data, data, length);
    list->numPackets++;
    return current;
}

OSStatus MIDIClientCreate(const char* name, MIDINotifyProc, void*, MIDIClientRef* outClient) {
    theBackend();
    std::lock_guard<std::mutex> g(registryLock);
    MIDIClientRef ref = newRef();
    clients.push_back(ref);
    if (outClient) *outClient = ref;
    return noErr;
}

// Removes the client and its ports under both locks, then drops the connections with registryLock
// released, because dropConnections() takes it again. Holding dispatchLock throughout keeps
// deliver() on other threads out until all is done.
OSStatus MIDIClientDispose(MIDIClientRef client) {
    std::lock_guard<std::recursive_mutex> d(dispatchLock);
    std::vector<MIDIPortRef> owned;
    {
        std::lock_guard<std::mutex> g(registryLock);
        bool known = false;
        for (size_t i = 0; i < clients.size(); i++)
            if (clients[i] == client) {
                clients.erase(clients.begin() + (long)i);
                known = true;
                break;
            }
        if (!known) return kMIDIInvalidClient;
        for (size_t i = 0; i < ports.size();) {
            if (ports[i].client == client) {
                owned.push_back(ports[i].ref);
                ports.erase(ports.begin() + (long)i);
            } else {
                i++;
            }
        }
    }
    for (MIDIPortRef p : owned) dropConnections(p, 0);
    return noErr;
}

static OSStatus createPort(MIDIClientRef client, MIDIReadProc readProc, void* refCon, MIDIPortRef* outPort) {
    std::lock_guard<std::mutex> g(registryLock);
    bool known = false;
    for (MIDIClientRef c : clients) known = known || c == client;
    if (!known) return kMIDIInvalidClient;
    MIDIPortRef ref = newRef();
    ports.push_back({ref, client, readProc, refCon});
    if (outPort) *outPort = ref;
    return noErr;
}

OSStatus MIDIInputPortCreate(MIDIClientRef client, const char*, MIDIReadProc readProc, void* refCon,
                             MIDIPortRef* outPort) {
    // A null read procedure is what marks an output port in the table, so an input port without
    // one is refused.
    if (!readProc) return kMIDIInvalidPort;
    return createPort(client, readProc, refCon, outPort);
}

OSStatus MIDIOutputPortCreate(MIDIClientRef client, const char*, MIDIPortRef* outPort) {
    return createPort(client, nullptr, nullptr, outPort);
}

ItemCount MIDIGetNumberOfSources() { return countEndpoints(true); }
MIDIEndpointRef MIDIGetSource(ItemCount index) { return nthEndpoint(true, index); }
ItemCount MIDIGetNumberOfDestinations() { return countEndpoints(false); }
MIDIEndpointRef MIDIGetDestination(ItemCount index) { return nthEndpoint(false, index); }

OSStatus MIDIObjectGetStringProperty(MIDIObjectRef object, MIDIPropertyID property, char* out, unsigned size) {
    if (!out || size == 0) return kMIDIUnknownProperty;
    out[0] = 0;
    std::lock_guard<std::mutex> g(registryLock);
    const Endpoint* e = findEndpoint(object);
    if (!e) return kMIDIUnknownEndpoint;
    const std::string& s = property == kMIDIPropertyName           ? e->name
                           : property == kMIDIPropertyManufacturer ? e->manufacturer
                                                                   : e->model;
    // Cut to fit and still reported as noErr: with size 5, "Keyboard" becomes "Keyb".
    snprintf(out, size, "%s", s.c_str());
    return noErr;
}

OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source, void* connRefCon) {
    theBackend();
    std::lock_guard<std::recursive_mutex> d(dispatchLock);
    Connection c{};
    unsigned address = 0;
    {
        std::lock_guard<std::mutex> g(registryLock);
        Port* p = findPort(port);
        if (!p || !p->readProc) return kMIDIInvalidPort;
        const Endpoint* e = findEndpoint(source);
        if (!e || !e->source) return kMIDIUnknownEndpoint;
        address = e->address;
        c = {port, source, p->readProc, p->refCon, connRefCon};
    }
    // Connecting the same pair again replaces the entry, so the new connRefCon takes effect
    // without packets arriving twice or another listen().
    for (Connection& old : connections)
        if (old.port == port && old.source == source) {
            old = c;
            return noErr;
        }
    // Asked before the push, which would make the answer true. listen() runs only for the first
    // connection to a source.
    bool first = !sourceListened(source);
    connections.push_back(c);
    if (first) backend->listen(source, address);
    return noErr;
}

OSStatus MIDIPortDisconnectSource(MIDIPortRef port, MIDIEndpointRef source) {
    std::lock_guard<std::recursive_mutex> d(dispatchLock);
    size_t before = connections.size();
    // 0 is kept out because dropConnections() would take it as all sources of the port.
    if (source) dropConnections(port, source);
    return connections.size() < before ? noErr : kMIDINoConnection;
}

static bool outputPortKnown(MIDIPortRef port) {
    std::lock_guard<std::mutex> g(registryLock);
    Port* p = findPort(port);
    return p && !p->readProc;
}

OSStatus MIDISend(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList* list) {
    Backend& b = theBackend();
    if (!list) return noErr;
    if (!outputPortKnown(port)) return kMIDIInvalidPort;
    unsigned address = 0;
    if (!endpointAddress(destination, false, address)) return kMIDIUnknownEndpoint;
    const MIDIPacket* p = &list->packet[0];
    for (uint32_t i = 0; i < list->numPackets; i++, p = MIDIPacketNext(p))
        if (p->length) b.send(destination, address, p->data, p->length);
    return noErr;
}

OSStatus MIDISendSysex(MIDISysexSendRequest* request) {
    if (!request) return noErr;
    Backend& b = theBackend();
    unsigned address = 0;
    OSStatus status = kMIDIUnknownEndpoint;
    // A failed lookup sends nothing, but the request is still completed below, so a caller waiting
    // for the completion is released.
    if (endpointAddress(request->destination, false, address)) {
        if (request->bytesToSend) b.send(request->destination, address, request->data, request->bytesToSend);
        status = noErr;
    }
    // Sent at once; the request is handed back through its completion.
    request->data += request->bytesToSend;
    request->bytesToSend = 0;
    request->complete = true;
    // The last use of request: the completion may free or reuse it, and the result is already in
    // the local status.
    if (request->completionProc) request->completionProc(request);
    return status;
}
