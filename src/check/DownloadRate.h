#pragma once

#include <QtGlobal>

#include <utility>
#include <vector>

namespace kestrova {

// The arrival of one HTTP answer's body, timed where its bytes are read from the socket (SourceFetch): the moment
// the answer's header was read, and each read of the body after it with the bytes it brought. Times are
// nanoseconds of one monotonic clock.
//
// The rate is the bytes that came after the header's read over the time since it (the bytes read with the
// header came before it was timed: a server's first burst, the socket's buffer). A transfer that went on for
// HalfFromNs or more is timed over its second half only: a live server sends what it holds at once and then the
// stream's own rate, which is the rate it delivers at.
class TransferTiming {
public:
    static constexpr qint64 HalfFromNs = 400'000'000;
    // Fewer bytes than this in the time timed tell no rate (a few packets). A sound-only stream of 32 kbit/s brings
    // 3 KB in the second half of its 1.5 s.
    static constexpr qint64 MinBytes = 2048;

    // The answer's header was read, with `bytes` of the body in the same read.
    void Header(qint64 nowNs, qint64 bytes);
    // A read of `bytes` more of the body.
    void Read(qint64 nowNs, qint64 bytes);

    bool started() const { return m_headerAt >= 0; }
    qint64 bodyBytes() const { return m_withHeader + (m_reads.empty() ? 0 : m_reads.back().second); }
    // From the header's read to the last read.
    qint64 durationNs() const { return m_reads.empty() ? 0 : m_reads.back().first - m_headerAt; }
    // Bytes per second; -1 when the transfer tells no rate (nothing, or too little, came after the header's read).
    qint64 BytesPerSecond() const;

private:
    qint64 m_headerAt = -1;
    qint64 m_withHeader = 0;
    std::vector<std::pair<qint64, qint64>> m_reads;  // (time, bytes after the header's read so far)
};

// One reading of the state of libmpv's reader ("demuxer-cache-state"), as the engine takes it every few tens of
// milliseconds while a source is open.
struct ReaderSample {
    // "raw-input-rate" (the same figure as "cache-speed"; absent reads 0): bytes received per second, smoothed
    // over windows of at least a second, as described at DownloadRate.
    qint64 reportedBytesPerSecond = 0;
    // "total-bytes": the demultiplexed bytes the reader holds. Its changes show when bytes came in, not how many
    // (it counts packets with their bookkeeping, and drops what has been played once the buffer is full).
    qint64 bufferedBytes = 0;
    // "cache-end": the time stamp of the last packet read, in seconds; any change also shows bytes came in.
    double readUntil = 0;
    // "idle": the reader rests (its buffer is full, or the source has ended).
    bool idle = false;
    // "eof": the source has ended.
    bool ended = false;
    // "underrun": the player waits for bytes that have not arrived yet.
    bool starving = false;
};

// The rate at which a source's bytes arrived while the source was delivering them, as far as the engine's reader
// tells it: the figure of the protocols the program does not fetch itself (rtmp, rtsp, udp, ...; an HTTP source is
// timed at the socket, TransferTiming). Plain arithmetic; the engine feeds it readings, tests feed it by hand. Time
// in which the reader waited because its buffer was full, the source had ended, or the next part of the source was
// not due yet (a live list's next segment) does not count, nor do the bytes that had piled up meanwhile.
//
// How many bytes came is only known from libmpv's smoothed figure: it counts what its reader receives in windows
// of at least a second and reports half the rate of the last window plus half the rate of the one before. Every
// change of the figure therefore closes a window, and undoing the averaging gives that window's own rate exactly
// (to the byte per second); times the window's length, its bytes. When within a window they came is told by the
// readings in between, each taken some 25 ms after the last: a packet read comes from the bytes that arrived
// since the packet before it, and the stretch between the two was spent delivering; so was a stretch in which
// the player starved for bytes on their way. A stretch longer than BridgeMs and PauseFactor times the one before
// it, in which PauseReadings readings or more found nothing new, was a pause (packets of a slow stream complete seldom
// but evenly; a live list's next segment comes after a burst and a wait): of it, only the time the first packet of the
// next part needed counts, about two usual stretches (the part's start and a whole packet). A rest (full buffer, end)
// is no delivering either, and what is read right after it had been waiting in the socket. A window's rate is the share
// of its bytes read in stretches of delivering (weighed by the demultiplexed bytes of each reading) over the time of
// those stretches; a stretch across the window's end is shared by time, so a window is finished once the stretch it
// closed in is judged.
//
// The figure is the rate of the last window that delivered for at least MinDeliveringMs. The reader's first
// window (the one open at the first reading, which follows the source's loading) also drains what piled up while
// the source was being opened — the socket's buffer, a server's start-up burst — and overstates the rate: it gives
// the figure only when no later window delivered (a source that arrived whole within it). Until then the rate is
// pending.
//
// Times are milliseconds of one monotonic clock. A reported figure that does not change closes no window: two
// windows of the very same rate in a row read as one, which leaves the rates recovered after them off by the
// difference of two earlier windows (nothing in a steady stream).
class DownloadRate {
public:
    // A stretch without new packets is a pause (not delivering) when it is longer than this and PauseFactor times
    // the stretch before it: packets complete now and then while bytes keep coming (seldom in a slow stream, but
    // evenly), while a live list's next segment comes after a burst and a wait.
    static constexpr qint64 BridgeMs = 300;
    static constexpr qint64 PauseFactor = 4;
    // ... and when at least this many readings in it found nothing new (readings that merely came late, on a busy
    // thread, are no pause).
    static constexpr int PauseReadings = 3;
    // A window after the reader's first that delivered for less than this gives no figure (too short to time its
    // bytes: a burst that had just begun as it closed).
    static constexpr qint64 MinDeliveringMs = 100;
    // A later window whose demultiplexed bytes (at least CatchUpMinBytes) are more than CatchUpFactor times the
    // bytes that arrived in it gives no figure: the reader was reading what had come before (packets carry some
    // bookkeeping, never this much).
    static constexpr qint64 CatchUpFactor = 4;
    static constexpr qint64 CatchUpMinBytes = 16 * 1024;

    // A new source is being opened: nothing of the last one counts.
    void NewSource();
    // A reading of the reader's state, taken at nowMs.
    void Sampled(const ReaderSample& sample, qint64 nowMs);

    // No figure yet: no window after the reader's first one has delivered, and the first one has not been
    // followed by another yet (or delivered nothing either).
    bool Pending() const { return !m_laterMeasured && !(m_firstMeasured && m_windowsClosed >= 2); }
    // The rate while delivering, in bytes per second; 0 while pending.
    qint64 BytesPerSecond() const;

private:
    // A window's counts. A window that has closed is finished once the stretch it closed in has been judged.
    struct Window {
        qint64 timedMs = 0;                                   // time spent delivering
        qint64 timedWeight = 0;                               // demultiplexed bytes read in that time
        qint64 allWeight = 0;                                 // demultiplexed bytes read in the window
        qint64 bytesPerSecond = 0, length = 0, closedAt = 0;  // once closed
        bool open = false;                                    // closed, not finished yet
    };

    bool Paused(qint64 gap) const;
    void Credit(qint64 nowMs, bool timed, qint64 weight);
    void CloseWindow(qint64 reported, qint64 nowMs);
    void Finish(const Window& window);

    bool m_sampled = false;
    ReaderSample m_last;          // the last reading
    qint64 m_usualGapMs = 0;      // how long packets usually take to complete while delivering (smoothed)
    qint64 m_lastGapMs = -1;      // the last stretch between two readings that found new packets; -1: none yet
    qint64 m_reported = 0;        // the last figure read
    qint64 m_windowRate = 0;      // the rate of the last window closed, as recovered
    qint64 m_windowOpenedAt = 0;  // when the window being counted now began (as seen)
    Window m_current;
    Window m_closed;
    qint64 m_countedUntil = 0;  // the time up to which the reader's time has been judged
    qint64 m_lastReadAt = -1;   // when the reader last read something; -1: it rested since (full, ended)
    int m_emptyReadings = 0;    // readings since then that found nothing new
    bool m_starved = false;     // the player starved since then
    int m_windowsClosed = 0;    // windows finished since the first reading (the first is the reader's first)
    bool m_firstMeasured = false;
    qint64 m_firstRate = 0;
    bool m_laterMeasured = false;
    qint64 m_laterRate = 0;
};

}  // namespace kestrova
