#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace kestrova {

// Requests of the program's own to a source's server, beside the engine's, made where the bytes are read from the
// socket so that their arrival is timed exactly: the speed sample (what a source delivers, per second) and the
// count of a playlist's entries. HTTP and HTTPS only (certificates are not checked, as the engine checks none).
//
// Threads: every fetch runs on one worker thread of the process, which only reads sockets, so that a read is timed
// when the bytes come, however busy the GUI thread is. A fetch is started on a thread that runs an event loop and
// reports there once, unless its handle has been destroyed first; destroying the handle stops the fetch and
// nothing of it is called after the destructor returns. At exit (the application object's post routine) the
// worker ends, bounded by 1 s.

// What is asked for, as the engine asks it.
struct FetchRequest {
    QString url;
    QString userAgent;  // empty: the engine's own, "libmpv"
    QString referer;    // empty: none
    QList<QPair<QString, QString>> headers;
};

struct SpeedSample {
    bool measured = false;
    qint64 bytesPerSecond = 0;
    QString what;  // what was timed ("<url>: <n> bytes in <ms> ms"), or why nothing could be ("http 403")
};

// One entry chosen from an HLS playlist for a speed sample.
struct PlaylistChoice {
    enum class Kind { None, Variant, Segment };
    Kind kind = Kind::None;
    QUrl url;
    qint64 offset = -1;  // a byte range of the segment (EXT-X-BYTERANGE), or -1
    qint64 length = -1;
};
// A master's variant of the highest bandwidth (the one the engine plays), else a media list's segment: a live
// list's last (the newest), a whole list's (EXT-X-ENDLIST) first; relative URIs resolved against `base`.
PlaylistChoice ChoosePlaylistEntry(const QByteArray& text, const QUrl& base);

// The entries (lines naming a URI) of playlist text, counted as it arrives, up to `limit` + 1.
class EntryCounter {
public:
    explicit EntryCounter(int limit = 1 << 30) : m_limit(limit) {}
    void Feed(const QByteArray& bytes);
    void End();  // the last line may end without a line break
    int entries() const { return m_entries; }

private:
    void Line(const QByteArray& line);
    int m_limit;
    QByteArray m_partial;
    int m_entries = 0;
};

class SourceFetch {
public:
    // The longest a speed sample takes, from its start (connecting, a playlist or two, the transfer timed); a
    // transfer that goes on is timed for TimedMs.
    static constexpr int SampleLimitMs = 4000;
    static constexpr int TimedMs = 1500;

    // Times what the source delivers: its answer (redirects followed), or for an HLS playlist one segment of the
    // variant the engine plays (TransferTiming). Nothing is measured for an error status, a page or other text
    // that is no media, or a transfer that tells no rate within SampleLimitMs.
    static std::unique_ptr<SourceFetch> SampleSpeed(const FetchRequest& request,
                                                    std::function<void(const SpeedSample&)> done);
    // Counts the entries of the playlist at the address, up to `limit` + 1 (a playlist of more names more than
    // `limit`); `done` gets the count, or -1 when the address gave no playlist (an error, media, no "#EXTM3U").
    static std::unique_ptr<SourceFetch> CountEntries(const FetchRequest& request, int limit,
                                                     std::function<void(int entries)> done);

    ~SourceFetch();
    SourceFetch(const SourceFetch&) = delete;
    SourceFetch& operator=(const SourceFetch&) = delete;

    struct Link;  // shared with the fetch on the worker thread

private:
    explicit SourceFetch(std::shared_ptr<Link> link) : m_link(std::move(link)) {}
    std::shared_ptr<Link> m_link;
};

}  // namespace kestrova
