/*
 * Records 16-bit PCM from a PulseAudio server behind a wave-in style interface of handles and
 * prepared buffers. Open checks the device, begins the relay and makes a corked stream; Start
 * uncorks it, and from then on the main loop's thread carries each fragment through OnRead into
 * the relay, which fills the caller's buffers. Reset drops the stream but keeps the handle, so
 * that Start can make another, and Close ends both. The caller's thread and the callbacks share
 * the Backend, with the main loop's lock between them: a caller waits in WaitWhile, and the
 * callbacks signal it awake.
 */
#include "platform/pulse/PulseWaveInput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/RecorderState.h"
#include "platform/FailureReason.h"

namespace {

constexpr const char* CLIENT_NAME = "Vosgrave";
constexpr const char* STREAM_NAME = "Recorder input";
constexpr std::uint32_t BYTES_PER_INT16_SAMPLE = 2;
// A server that takes longer than this for an answer is taken for one that gives none.
constexpr pa_usec_t ANSWER_MICROSECONDS = 10 * PA_USEC_PER_SEC;

using Clock = std::chrono::steady_clock;

// A source as the server listed it; the strings are copies, since the server's own last only as
// long as the callback that brings them.
struct Source {
    std::string name; // the server's: "testsink.monitor"
    std::string description; // "Monitor of Null Output"
    // A monitor records what an output plays; these are numbered after the real inputs.
    bool monitor = false;
};

// "16-bit mono at 44100 Hz".
std::string FormatText(const CaptureFormat& format)
{
    const std::string channels
        = format.channels == 1 ? "mono" : std::to_string(format.channels) + " channels";
    return std::to_string(format.bitsPerSample) + "-bit " + channels + " at "
        + std::to_string(format.samplesPerSecond) + " Hz";
}

// A timeout has no case of its own and comes out as WAVE_ERROR; the text noted by the caller tells
// it apart.
WaveResult ResultOfServerError(int error)
{
    switch (error) {
    case PA_ERR_NOENTITY:
        return WAVE_BAD_DEVICE;
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_INVALID:
        return WAVE_BAD_FORMAT;
    case PA_ERR_BUSY:
        return WAVE_DEVICE_IN_USE;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_INVALIDSERVER:
        return WAVE_NO_DRIVER;
    default:
        return WAVE_ERROR;
    }
}

}

struct PulseWaveInput::Backend {
    explicit Backend(std::chrono::seconds backlogLength)
        : backlogLength(backlogLength)
        , relay(backlogLength)
    {
    }

    // --- the connection; every pa_ call below holds the main loop's lock ---
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    bool closing = false; // our own disconnect, which is no loss
    std::string connectFailure; // the server's reason when the last connection failed

    // Only READY counts: a context still connecting, failed or not yet made is not connected.
    [[nodiscard]] bool Connected() const
    {
        return context && pa_context_get_state(context) == PA_CONTEXT_READY;
    }
    // Connects if not connected; false with connectFailure set.
    [[nodiscard]] bool EnsureConnection();
    void Disconnect();
    void WaitFor(pa_operation* operation);
    // Waits on the main loop while waiting() holds, up to ANSWER_MICROSECONDS:
    // false when the time ran out (lock held, a context made).
    template <typename Predicate> [[nodiscard]] bool WaitWhile(Predicate waiting);
    [[nodiscard]] std::string ServerReason() const
    {
        return pa_strerror(context ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED);
    }

    // --- device list (processing thread) ---
    bool listRead = false;
    // Numbers are positions in this list, so reading it again may give a number to another source.
    // That is why GetDeviceCount does not ask for a fresh list while a device is open.
    std::vector<Source> sources; // our device number -> the server's source
    std::string defaultSourceName;

    void ReadDeviceList();
    void EnsureDeviceList()
    {
        if (!listRead)
            ReadDeviceList();
    }
    // "source 2 "Scanner" (scanner.monitor)", or "the default source "Monitor
    // of Null Output"", for saying what failed.
    [[nodiscard]] std::string DeviceLabel(std::int32_t deviceId) const;
    // Why deviceId cannot be opened, noted; WAVE_OK when it can be tried.
    [[nodiscard]] WaveResult CheckDevice(std::int32_t deviceId, const CaptureFormat& format);

    // --- the open device (processing thread) ---
    WaveInHandle handle = NO_WAVE_IN;
    // The last handle given out. The next one is counted on from it, so a handle that was closed
    // does not match a later opening.
    WaveInHandle lastHandle = NO_WAVE_IN;
    std::int32_t openDeviceId = WAVE_MAPPER;
    CaptureFormat openFormat {};
    std::string deviceLabel;
    double fragmentSeconds = 0;
    std::string streamSourceName;
    pa_stream* stream = nullptr; // guarded by the main loop's lock
    // True from Start's uncorking until EndStream. The callbacks report a loss only while it
    // holds; an earlier failure comes back as the result of Open or Start.
    bool streamStarted = false;

    // The test against NO_WAVE_IN keeps that value itself from passing as a valid handle while
    // nothing is open.
    [[nodiscard]] bool IsOpen(WaveInHandle device) const { return handle != NO_WAVE_IN && device == handle; }
    // Makes the stream, corked, and waits until the server has it: WAVE_OK, or
    // the failure noted. Lock held.
    [[nodiscard]] WaveResult ConnectStream();
    void DropStream(); // lock held
    void EndStream();

    // The buffers, the backlog behind them and the stream's watchdog.
    std::chrono::seconds backlogLength;
    CaptureRelay relay;

    // --- the main loop's thread: callbacks, with the lock held ---
    static void ContextState(pa_context* context, void* userData);
    static void StreamState(pa_stream* stream, void* userData);
    static void StreamRead(pa_stream* stream, std::size_t bytes, void* userData);
    static void StreamOverflow(pa_stream* stream, void* userData);
    void OnRead(pa_stream* stream);
};

// Makes the main loop's thread on the first call and keeps it through later reconnections; only
// the context is replaced. The caller must not hold the lock, which is taken here. It may block
// for up to ANSWER_MICROSECONDS while the server answers.
bool PulseWaveInput::Backend::EnsureConnection()
{
    if (!mainloop) {
        mainloop = pa_threaded_mainloop_new();
        if (!mainloop || pa_threaded_mainloop_start(mainloop) < 0) {
            connectFailure = "the sound server's client could not start";
            if (mainloop)
                pa_threaded_mainloop_free(mainloop);
            mainloop = nullptr;
            return false;
        }
    }
    pa_threaded_mainloop_lock(mainloop);
    if (Connected()) {
        pa_threaded_mainloop_unlock(mainloop);
        return true;
    }
    if (context) {
        // A connection the server ended: start over.
        pa_context_set_state_callback(context, nullptr, nullptr);
        // The callback was taken off first, so this disconnect cannot come back through
        // ContextState as a loss.
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
    bool ready = false;
    context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), CLIENT_NAME);
    if (!context) {
        connectFailure = "the sound server's client could not start";
    } else {
        pa_context_set_state_callback(context, &Backend::ContextState, this);
        closing = false;
        bool answered = true;
        // The null server name leaves the choice to the library's usual settings. Without
        // autospawn, asking whether a server is there does not start one.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            answered = WaitWhile([this] {
                const pa_context_state_t state = pa_context_get_state(context);
                return state != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state);
            });
            // Taken from the state and not from answered, because the connection may become ready
            // just as the time runs out.
            ready = pa_context_get_state(context) == PA_CONTEXT_READY;
        }
        if (!ready)
            connectFailure = answered ? ServerReason() : std::string(pa_strerror(PA_ERR_TIMEOUT));
    }
    pa_threaded_mainloop_unlock(mainloop);
    // The next server may have other sources, so the list has to be read again before it is used.
    if (!ready)
        listRead = false;
    return ready;
}

// Undoes EnsureConnection, with the stream dropped before the context it belongs to. Calling it
// without a main loop does nothing, so it may be called twice.
void PulseWaveInput::Backend::Disconnect()
{
    if (!mainloop)
        return;
    pa_threaded_mainloop_lock(mainloop);
    DropStream();
    if (context) {
        closing = true;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
    pa_threaded_mainloop_unlock(mainloop);
    // Stopping joins the loop's thread, which needs the lock to finish: the lock must be released
    // by now, or the two would wait for each other.
    pa_threaded_mainloop_stop(mainloop);
    pa_threaded_mainloop_free(mainloop);
    mainloop = nullptr;
}

// The wait gives up the lock while it sleeps and has it again on return, so the callbacks can run
// meanwhile. A signal says only that something happened, possibly something else, and so the
// condition is tested again after each one. The timer makes the deadline such an event too: it
// sets passed and signals.
template <typename Predicate> bool PulseWaveInput::Backend::WaitWhile(Predicate waiting)
{
    struct Deadline {
        pa_threaded_mainloop* mainloop;
        bool passed = false;
    } deadline { mainloop };
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop);
    pa_time_event* timer = pa_context_rttime_new(
        context, pa_rtclock_now() + ANSWER_MICROSECONDS,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userData) {
            auto* reached = static_cast<Deadline*>(userData);
            reached->passed = true;
            pa_threaded_mainloop_signal(reached->mainloop, 0);
        },
        &deadline);
    while (waiting() && !deadline.passed)
        pa_threaded_mainloop_wait(mainloop);
    // The timer points at deadline on this stack frame, so it must be gone before the function
    // returns.
    if (timer)
        api->time_free(timer);
    return !deadline.passed;
}

// Takes over the caller's reference to the operation and releases it; null means that the request
// was not even sent. A lost connection ends the wait early, as ContextState signals it.
void PulseWaveInput::Backend::WaitFor(pa_operation* operation)
{
    if (!operation)
        return;
    // After a timeout the operation is cancelled, since a late answer would write through a
    // pointer to the caller's local data, such as the Listing in ReadDeviceList.
    if (!WaitWhile([&] { return pa_operation_get_state(operation) == PA_OPERATION_RUNNING && Connected(); }))
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
}

// Signals on every change of state, whether or not it is a loss: EnsureConnection waits for READY
// through it, and the other waits learn from it that the server has gone.
void PulseWaveInput::Backend::ContextState(pa_context* context, void* userData)
{
    auto* self = static_cast<Backend*>(userData);
    const pa_context_state_t state = pa_context_get_state(context);
    if (!PA_CONTEXT_IS_GOOD(state) && !self->closing && self->streamStarted)
        self->relay.NoteLost(self->deviceLabel
            + " stopped: the sound server went away: " + pa_strerror(pa_context_errno(context)));
    pa_threaded_mainloop_signal(self->mainloop, 0);
}

// Replaces the list with what the server has now, and leaves it empty when there is no connection.
// Both requests are answered on the main loop's thread, which fills the local listing while this
// thread sleeps in WaitFor.
void PulseWaveInput::Backend::ReadDeviceList()
{
    sources.clear();
    defaultSourceName.clear();
    // Set before EnsureConnection, which clears it again when the server cannot be reached, so
    // that the next use tries anew.
    listRead = true;
    if (!EnsureConnection())
        return;
    struct Listing {
        Backend* self;
        std::vector<Source> inputs;
        std::vector<Source> monitors;
    } listing { this, {}, {} };
    pa_threaded_mainloop_lock(mainloop);
    WaitFor(pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* userData) {
            auto* listed = static_cast<Listing*>(userData);
            if (info && info->default_source_name)
                listed->self->defaultSourceName = info->default_source_name;
            pa_threaded_mainloop_signal(listed->self->mainloop, 0);
        },
        &listing));
    WaitFor(pa_context_get_source_info_list(
        context,
        [](pa_context*, const pa_source_info* info, int last, void* userData) {
            auto* listed = static_cast<Listing*>(userData);
            // The server's list arrives one source per call, and a last call without a source ends
            // it or tells of a failure.
            if (last || !info) {
                pa_threaded_mainloop_signal(listed->self->mainloop, 0);
                return;
            }
            Source source;
            source.name = info->name ? info->name : "";
            source.description = info->description && *info->description ? info->description : source.name;
            source.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
            (source.monitor ? listed->monitors : listed->inputs).push_back(std::move(source));
        },
        &listing));
    pa_threaded_mainloop_unlock(mainloop);
    // Inputs come first whatever the server's order: a monitor A, a microphone B and a monitor C
    // are numbered B 0, A 1, C 2.
    sources = std::move(listing.inputs);
    sources.insert(sources.end(), listing.monitors.begin(), listing.monitors.end());
}

std::string PulseWaveInput::Backend::DeviceLabel(std::int32_t deviceId) const
{
    if (deviceId == WAVE_MAPPER) {
        std::string label = "the default source";
        const auto found = std::find_if(sources.begin(), sources.end(),
            [this](const Source& source) { return source.name == defaultSourceName; });
        // The default may be missing from the list or unknown; the label then stays without a
        // description.
        if (found != sources.end())
            label += " \"" + found->description + "\"";
        return label;
    }
    std::string label = "source " + std::to_string(deviceId);
    if (deviceId >= 0 && static_cast<std::size_t>(deviceId) < sources.size()) {
        const Source& source = sources[static_cast<std::size_t>(deviceId)];
        label += " \"" + source.description + "\" (" + source.name + ")";
    }
    return label;
}

// Checks from the general to the particular: server, sources, number, format. Success means that a
// main loop and a connection exist, which Open relies on when it takes the lock.
WaveResult PulseWaveInput::Backend::CheckDevice(std::int32_t deviceId, const CaptureFormat& format)
{
    EnsureDeviceList();
    // The list may have been read over a connection that has ended since, so having it does not
    // prove that the server is still there.
    if (!Connected() && !EnsureConnection()) {
        NoteFailureReason(
            "cannot open " + DeviceLabel(deviceId) + ": the sound server did not answer: " + connectFailure);
        return WAVE_NO_DRIVER;
    }
    const std::string cannot = "cannot open " + DeviceLabel(deviceId) + ": ";
    // Tested before the number, so that sources.size() - 1 in the message below cannot wrap
    // around; with three sources it reads 0 to 2.
    if (sources.empty()) {
        NoteFailureReason(cannot + "the sound server has no source");
        return WAVE_BAD_DEVICE;
    }
    if (deviceId != WAVE_MAPPER && (deviceId < 0 || static_cast<std::size_t>(deviceId) >= sources.size())) {
        NoteFailureReason(cannot + "there is no such source (the sources are 0 to "
            + std::to_string(sources.size() - 1) + ")");
        return WAVE_BAD_DEVICE;
    }
    const pa_sample_spec sampleFormat { PA_SAMPLE_S16NE, format.samplesPerSecond,
        static_cast<std::uint8_t>(format.channels) };
    // The channel count is compared in full because the sample format holds it in 8 bits: 258
    // channels would become 2 there and pass as valid.
    if (format.formatTag != FORMAT_TAG_PCM || format.bitsPerSample != 16 || format.channels > PA_CHANNELS_MAX
        || !pa_sample_spec_valid(&sampleFormat)) {
        NoteFailureReason(DeviceLabel(deviceId) + " cannot record " + FormatText(format));
        return WAVE_BAD_FORMAT;
    }
    return WAVE_OK;
}

WaveResult PulseWaveInput::Backend::ConnectStream()
{
    // Native byte order makes the samples in memory plain int16_t values, so OnRead can hand them
    // on without converting them.
    const pa_sample_spec sampleFormat { PA_SAMPLE_S16NE, openFormat.samplesPerSecond,
        static_cast<std::uint8_t>(openFormat.channels) };
    const std::uint32_t bytesPerFrame = BYTES_PER_INT16_SAMPLE * openFormat.channels;
    pa_buffer_attr attributes;
    // What the server keeps for a client that stood still is what its backlog
    // takes at once; past that the server drops audio, found against the clock.
    attributes.maxlength = static_cast<std::uint32_t>(backlogLength.count())
        * openFormat.averageBytesPerSecond / bytesPerFrame * bytesPerFrame;
    // These three concern playback only; the largest value leaves them to the server.
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    // One block per fragment: the fewest wake-ups for the same moment of completion.
    attributes.fragsize = BLOCK_BYTES / bytesPerFrame * bytesPerFrame;

    // Also runs from Start after a Reset, so it takes everything from the open device's fields and
    // not from Open's arguments.
    stream = pa_stream_new(context, STREAM_NAME, &sampleFormat, nullptr);
    if (!stream) {
        NoteFailureReason("cannot open " + deviceLabel + ": " + ServerReason());
        return ResultOfServerError(pa_context_errno(context));
    }
    pa_stream_set_state_callback(stream, &Backend::StreamState, this);
    pa_stream_set_read_callback(stream, &Backend::StreamRead, this);
    pa_stream_set_overflow_callback(stream, &Backend::StreamOverflow, this);
    const char* sourceName = nullptr;
    // A chosen source is recorded from or lost, never swapped for another; the
    // default follows the server's.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (openDeviceId != WAVE_MAPPER) {
        sourceName = sources[static_cast<std::size_t>(openDeviceId)].name.c_str();
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    }
    bool answered = true;
    // A request refused at once skips the wait and leaves answered true, so the server's own error
    // is reported below instead of a timeout.
    if (pa_stream_connect_record(stream, sourceName, &attributes, flags) == 0)
        answered
            = WaitWhile([this] { return pa_stream_get_state(stream) == PA_STREAM_CREATING && Connected(); });
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        // The error is read before DropStream makes further calls on the same context.
        const int error = answered ? pa_context_errno(context) : PA_ERR_TIMEOUT;
        NoteFailureReason("cannot open " + deviceLabel + ": " + pa_strerror(error));
        DropStream();
        return ResultOfServerError(error);
    }
    // The server may grant another fragment size than the one asked for. With 8820 bytes granted
    // at 88200 bytes per second, a fragment lasts 0.1 s.
    if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream))
        fragmentSeconds = static_cast<double>(granted->fragsize) / openFormat.averageBytesPerSecond;
    if (const char* name = pa_stream_get_device_name(stream))
        streamSourceName = name;
    return WAVE_OK;
}

// The callbacks come off before the disconnect, so that ending the stream on purpose is not
// reported as a loss. Without a stream it does nothing, which lets Close follow Reset.
void PulseWaveInput::Backend::DropStream()
{
    if (!stream)
        return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

// The buffers go back to the caller last, when no delivery can write into them any more. It takes
// the lock itself, so the caller must not hold it.
void PulseWaveInput::Backend::EndStream()
{
    relay.Halt();
    pa_threaded_mainloop_lock(mainloop);
    // Once dropped, no callback of the stream runs again.
    DropStream();
    streamStarted = false;
    pa_threaded_mainloop_unlock(mainloop);
    relay.ReturnEveryBuffer();
}

void PulseWaveInput::Backend::StreamState(pa_stream* stream, void* userData)
{
    auto* self = static_cast<Backend*>(userData);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // A failed connection takes its streams along, so the context's state tells whether the source
    // alone went away or the whole server did.
    if (!PA_STREAM_IS_GOOD(state) && self->streamStarted) {
        const pa_context_state_t contextState = pa_context_get_state(pa_stream_get_context(stream));
        const std::string why = PA_CONTEXT_IS_GOOD(contextState) ? "its stream failed (the source went away)"
                                                                 : "the sound server went away";
        self->relay.NoteLost(self->deviceLabel + " stopped: " + why + ": "
            + pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
    }
    pa_threaded_mainloop_signal(self->mainloop, 0);
}

void PulseWaveInput::Backend::StreamRead(pa_stream* stream, std::size_t, void* userData)
{
    static_cast<Backend*>(userData)->OnRead(stream);
}

void PulseWaveInput::Backend::StreamOverflow(pa_stream*, void* userData)
{
    static_cast<Backend*>(userData)->relay.NoteHostOverflow();
}

// Empties the stream of all it holds, since one call may stand for several fragments. In stereo a
// frame is 4 bytes, so 3528 bytes are 882 frames, or 20 ms at 44100 Hz.
void PulseWaveInput::Backend::OnRead(pa_stream* stream)
{
    const std::size_t bytesPerFrame = BYTES_PER_INT16_SAMPLE * openFormat.channels;
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // With zero bytes there is nothing to drop, and dropping would be an error; a hole differs
        // in having a length but no data.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        const std::size_t frameCount = bytes / bytesPerFrame;
        if (data)
            relay.Deliver(static_cast<const std::int16_t*>(data), frameCount);
        else
            relay.DeliverSilence(frameCount); // a hole: the time it stood for stays
        // Ends the use of data, so it comes after the delivery; without it the next peek would
        // return the same fragment.
        pa_stream_drop(stream);
    }
}

PulseWaveInput::PulseWaveInput(std::chrono::seconds backlogLength)
    : backend(std::make_unique<Backend>(backlogLength))
{
}

// An open device is closed first, so that its buffers are returned while the main loop still
// exists to be locked.
PulseWaveInput::~PulseWaveInput()
{
    if (backend->handle != NO_WAVE_IN)
        Close(backend->handle);
    backend->Disconnect();
}

// A set PULSE_SERVER settles it without a connection. Otherwise a short-lived Backend tries to
// connect, which can take as long as the server's time to answer.
bool PulseWaveInput::ServerMeant()
{
    if (std::getenv("PULSE_SERVER"))
        return true;
    Backend probe(std::chrono::seconds(0));
    const bool answers = probe.EnsureConnection();
    // Needed after a failure too: the main loop's thread may be running, and Backend has no
    // destructor that would stop it.
    probe.Disconnect();
    return answers;
}

std::uint32_t PulseWaveInput::GetDeviceCount()
{
    // The numbers of an open device's list stay as they were.
    if (backend->handle != NO_WAVE_IN)
        backend->EnsureDeviceList();
    else
        backend->ReadDeviceList();
    return static_cast<std::uint32_t>(backend->sources.size());
}

// Reads no new list once there is one, so an index fits the count that GetDeviceCount returned
// last.
WaveResult PulseWaveInput::GetDeviceName(std::uint32_t deviceIndex, std::string& name)
{
    backend->EnsureDeviceList();
    if (deviceIndex >= backend->sources.size())
        return WAVE_BAD_DEVICE;
    name = backend->sources[deviceIndex].description;
    return WAVE_OK;
}

std::string PulseWaveInput::GetDeviceSystemName(std::uint32_t deviceIndex)
{
    backend->EnsureDeviceList();
    return deviceIndex < backend->sources.size() ? backend->sources[deviceIndex].name : std::string();
}

WaveResult PulseWaveInput::QueryFormat(std::int32_t deviceId, const CaptureFormat& format)
{
    return backend->CheckDevice(deviceId, format);
}

// One device at a time. The handle is stored only when all steps have succeeded, so after a
// failure the object still counts as closed and can be opened again.
WaveResult PulseWaveInput::Open(
    WaveInHandle* device, std::int32_t deviceId, const CaptureFormat& format, WaveNotificationTarget* target)
{
    Backend& b = *backend;
    if (!device || !target)
        return WAVE_ERROR;
    if (b.handle != NO_WAVE_IN)
        return WAVE_DEVICE_IN_USE;
    if (const WaveResult result = b.CheckDevice(deviceId, format); result != WAVE_OK)
        return result;
    // CheckDevice has refused zero channels by now, so this cannot divide by zero.
    const std::uint32_t framesPerBlock = BLOCK_BYTES / (BYTES_PER_INT16_SAMPLE * format.channels);
    const WaveInHandle handle = b.lastHandle + 1;
    b.openDeviceId = deviceId;
    b.openFormat = format;
    b.deviceLabel = b.DeviceLabel(deviceId);
    b.streamStarted = false;
    b.fragmentSeconds = 0;
    b.streamSourceName.clear();
    // A delivery is a fragment, or what the server had when it caught up: a few at most.
    if (const WaveResult result = b.relay.Begin(handle, target, format, framesPerBlock / 4, b.deviceLabel);
        result != WAVE_OK)
        return result;
    // The relay has begun before the stream exists, and a stream that fails has to end it again.
    pa_threaded_mainloop_lock(b.mainloop);
    const WaveResult connected = b.ConnectStream();
    pa_threaded_mainloop_unlock(b.mainloop);
    if (connected != WAVE_OK) {
        b.relay.End();
        return connected;
    }
    b.handle = b.lastHandle = handle;
    *device = handle;
    return WAVE_OK;
}

WaveResult PulseWaveInput::PrepareHeader(WaveInHandle device, WaveHeader* header)
{
    if (!backend->IsOpen(device))
        return WAVE_INVALID_HANDLE;
    return CaptureRelay::Prepare(header);
}

WaveResult PulseWaveInput::UnprepareHeader(WaveInHandle device, WaveHeader* header)
{
    if (!backend->IsOpen(device))
        return WAVE_INVALID_HANDLE;
    return CaptureRelay::Unprepare(header);
}

WaveResult PulseWaveInput::AddBuffer(WaveInHandle device, WaveHeader* header)
{
    if (!backend->IsOpen(device))
        return WAVE_INVALID_HANDLE;
    return backend->relay.Add(header);
}

// Starting twice is harmless: the second call returns at once.
WaveResult PulseWaveInput::Start(WaveInHandle device)
{
    Backend& b = *backend;
    if (!b.IsOpen(device))
        return WAVE_INVALID_HANDLE;
    if (b.streamStarted)
        return WAVE_OK;
    // Comes before the uncorking, so the relay is running when the first fragment arrives.
    b.relay.Run();
    pa_threaded_mainloop_lock(b.mainloop);
    // After a Reset the stream is made again.
    WaveResult result = b.stream ? WAVE_OK : b.ConnectStream();
    // The server may have gone between Open and Start. The callbacks kept silent then, as
    // streamStarted was false, so the loss is reported here.
    if (result == WAVE_OK && !b.Connected()) {
        result = WAVE_NO_DRIVER;
        TakeFailureReason();
        b.relay.NoteLost(b.deviceLabel + " stopped: the sound server went away: " + b.ServerReason());
    } else if (result == WAVE_OK) {
        b.streamStarted = true;
        // The answer is not waited for; giving up the reference does not cancel the request.
        pa_operation* uncork = pa_stream_cork(b.stream, 0, nullptr, nullptr);
        if (uncork)
            pa_operation_unref(uncork);
    } else {
        // The watchdog reports the device lost: capture does not look at this result.
        b.relay.NoteLost(TakeFailureReason());
    }
    pa_threaded_mainloop_unlock(b.mainloop);
    return result;
}

// Hands the buffers back and leaves the device open under the same handle, format and source
// number.
WaveResult PulseWaveInput::Reset(WaveInHandle device)
{
    if (!backend->IsOpen(device))
        return WAVE_INVALID_HANDLE;
    backend->EndStream();
    return WAVE_OK;
}

WaveResult PulseWaveInput::Close(WaveInHandle device)
{
    Backend& b = *backend;
    if (!b.IsOpen(device))
        return WAVE_INVALID_HANDLE;
    b.EndStream();
    b.relay.End();
    b.handle = NO_WAVE_IN;
    return WAVE_OK;
}

// Counts events, not frames: the relay's own overruns and the server's overflows together.
std::uint64_t PulseWaveInput::OverrunCount() const
{
    const CaptureRelay::LossCounts losses = Losses();
    return losses.overrunCount + losses.hostOverflowCount;
}

CaptureRelay::LossCounts PulseWaveInput::Losses() const
{
    return backend->relay.Losses();
}

std::optional<std::chrono::steady_clock::time_point> PulseWaveInput::CompletedAt(
    const WaveHeader* header) const
{
    return backend->relay.CompletedAt(header);
}

// Zero until a stream has been made. Like the source name, it outlasts Close until the next Open
// clears it, so statistics can be printed afterwards.
double PulseWaveInput::FragmentSeconds() const
{
    return backend->fragmentSeconds;
}

std::string PulseWaveInput::StreamSourceName() const
{
    return backend->streamSourceName;
}
