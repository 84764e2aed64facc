/*
 * Plays the members of many sessions over loopback TCP and measures how quickly and how completely
 * their poses reach the other members. A single epoll loop opens connections a few at a time,
 * takes them through upgrade and hello, and starts sending once all have settled or a time limit
 * passes. Send time, pose number and sender index travel inside the position, so a receiver gets
 * the latency from the message itself and checks the sender's own record for newer poses it should
 * have had. The loop and its event handlers share the participants and m_result, which run() moves
 * out at its end, so an object serves one run.
 */
#include "kvBenchPoseCrowd.h"

#include "kvBench.h"
#include "kvBenchClientFrames.h"
#include "kvSessionCodec.h"
#include "kvSessionMessage.h"
#include "kvSessionProtocol.h"

#include <QByteArray>
#include <QCborStreamReader>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
constexpr double kPosesPerSecond = 30.0;
// Cut to whole microseconds: 33333, so thirty intervals take 999990 microseconds, 10 short of a
// second.
constexpr qint64 kIntervalUs = qint64(1e6 / kPosesPerSecond);
// Joins under way at once: the proxy and the servers see a steady stream,
// not a wall of handshakes.
constexpr int kInFlight = 64;
// After the last pose: what is still on its way arrives.
constexpr qint64 kDrainUs = 1500000;
constexpr int kReadSize = 64 * 1024;

using kvBench::nowUs;

// Moves past exactly one element whatever its type, so the caller stays in step with the map or
// array around it. Anything that is not a number yields 0.
double numberAt(QCborStreamReader& reader)
{
    double v = 0;
    if (reader.isDouble())
        v = reader.toDouble();
    else if (reader.isFloat())
        v = double(reader.toFloat());
    else if (reader.isUnsignedInteger())
        v = double(reader.toUnsignedInteger());
    else if (reader.isNegativeInteger())
        v = -1.0 - double(quint64(reader.toNegativeInteger()));
    reader.next();
    return v;
}

// A short text (a key, a type), read without allocating; any other
// element is passed over and comes back empty.
std::string textAt(QCborStreamReader& reader)
{
    std::string out;
    char chunk[16];
    // At most 15 bytes pass. A text sent in chunks of unknown total length is skipped like any
    // other unsuitable element.
    if (!reader.isString() || !reader.isLengthKnown() || reader.length() >= sizeof(chunk)) {
        reader.next();
        return out;
    }
    // Reading goes on until the status is no longer Ok. Reaching the end of the string already
    // moves the reader to the next element, so a next() here would swallow the value that follows
    // a key.
    for (;;) {
        const auto result = reader.readStringChunk(chunk, sizeof(chunk));
        if (result.status != QCborStreamReader::Ok)
            break;
        out.append(chunk, std::size_t(result.data));
    }
    return out;
}
} // namespace

// One pose of a `poses` message: who, and the three numbers the benchmark
// writes into its position (send time, pose number, participant index).
struct kvBenchPoseCrowd::Entry
{
    quint32 from = 0;
    double position[3] = {0, 0, 0};
};

struct kvBenchPoseCrowd::Participant
{
    // A participant moves through these in order and can drop to Closed from any of them. Closed
    // is final: nothing reopens a participant, and its fd is -1 from then on.
    enum class Stage { Waiting, Connecting, Upgrading, Joining, Joined, Closed };
    int fd = -1;
    int index = 0; // over the whole run: session * participants + slot
    int slot = 0;  // within its session
    Stage stage = Stage::Waiting;
    // Set by the first Welcome, which frees this participant's place among the joins in flight. It
    // is separate from `full`, which waits until the whole session is present.
    bool welcomed = false;
    bool full = false;
    quint32 userId = 0;
    int members = 0;
    quint32 frames = 0;
    bool watchingWrites = false;
    std::string in;
    std::string out;
    // Ascending as long as the clock does not run backwards, which the binary search in
    // handlePoses() relies on. Its size is also the number of the next pose.
    std::vector<double> sentAt; // the send time written into each pose, by pose number
    std::vector<qint64> newest; // by session slot: the newest pose number received of that member
};

namespace {
// Reads a `poses` message as the server writes it with a streaming reader,
// taking only what the benchmark needs: building the codec's whole message
// for each of them would be most of the load generator's work. False for any
// other message (which then goes to the codec).
bool readPoses(const char* data, qint64 size, std::vector<kvBenchPoseCrowd::Entry>* entries)
{
    // The caller reuses one vector, so it is emptied first. After a false return it may still hold
    // entries from a message that broke off, and must not be used.
    entries->clear();
    // The bytes are not copied, so `data` has to outlive the reader.
    QCborStreamReader reader(QByteArray::fromRawData(data, int(size)));
    if (!reader.isMap() || !reader.enterContainer())
        return false;
    bool poses = false;
    while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
        // A key that is no short text comes back empty and falls through to the last branch, which
        // skips its value. Keys and values therefore stay paired. "t" and "list" may come in
        // either order.
        const std::string key = textAt(reader);
        if (key == "t") {
            poses = textAt(reader) == "poses";
            if (!poses)
                return false;
        } else if (key == "list" && reader.isArray() && reader.enterContainer()) {
            while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
                if (!reader.isMap() || !reader.enterContainer())
                    return false;
                kvBenchPoseCrowd::Entry entry;
                while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
                    const std::string field = textAt(reader);
                    if (field == "from") {
                        entry.from = quint32(numberAt(reader));
                    } else if (field == "pos" && reader.isArray() && reader.enterContainer()) {
                        // With fewer than three numbers the remaining coordinates keep their 0.
                        // Further elements are passed over below, because a container can only be
                        // left once it has been read to its end.
                        for (int i = 0; i < 3 && reader.hasNext(); ++i)
                            entry.position[i] = numberAt(reader);
                        while (reader.hasNext())
                            reader.next();
                        reader.leaveContainer();
                    } else {
                        reader.next();
                    }
                }
                reader.leaveContainer();
                entries->push_back(entry);
            }
            reader.leaveContainer();
        } else {
            reader.next();
        }
    }
    return poses && reader.lastError() == QCborError::NoError;
}

// A read or send on a non-blocking socket, again when interrupted: the
// bytes it moved, 0 when it would block, -1 when the connection is over.
template <class Call>
ssize_t nonBlocking(Call call)
{
    for (;;) {
        const ssize_t n = call();
        if (n > 0)
            return n;
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 from read() means the peer has closed, and becomes -1 here. The 0 this
        // function returns means "not now", so callers must not take it for the end of the stream.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

// Where the double `value` stands in `bytes` (CBOR: 0xfb and eight bytes,
// big-endian), or -1.
int doubleAt(const QByteArray& bytes, double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    char pattern[9];
    pattern[0] = char(0xfb);
    for (int i = 0; i < 8; ++i)
        pattern[1 + i] = char(bits >> (56 - 8 * i));
    // The search includes the 0xfb lead byte, so a value written in a shorter form is not found.
    // The result points one past that byte, at the first of the eight that putDouble() overwrites.
    const int at = bytes.indexOf(QByteArray(pattern, 9));
    return at < 0 ? -1 : at + 1;
}

// Overwrites exactly eight bytes, highest first, and leaves the lead byte alone, so the length of
// the message does not change.
void putDouble(char* to, double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    for (int i = 0; i < 8; ++i)
        to[i] = char(bits >> (56 - 8 * i));
}
} // namespace

kvBenchPoseCrowd::kvBenchPoseCrowd(const Setup& setup)
    : m_setup(setup)
{
    m_result.total = setup.sessions * setup.participants;
    m_participants.resize(std::size_t(m_result.total));
    for (int i = 0; i < m_result.total; ++i) {
        Participant& p = m_participants[std::size_t(i)];
        // Indexes count over the whole run, while m_participants holds this object's share. With
        // firstSession 2 and 10 participants per session, element 17 has index 37, slot 7 and
        // session 37 / 10 = 3.
        p.index = setup.firstSession * setup.participants + i;
        p.slot = i % setup.participants;
        // -1 stands for "no pose received yet", since pose numbers start at 0.
        p.newest.assign(std::size_t(setup.participants), -1);
        p.sentAt.reserve(std::size_t(kPosesPerSecond * setup.seconds) + 2);
    }
    // The pose as the project's codec writes it, once, with numbers that
    // stand out; each send patches in its own three.
    kvSessionMessage pose;
    pose.type = kvSessionMessage::Type::Pose;
    // The three differ from one another, so each search finds its own coordinate. If one is not
    // written as a full double, its offset is -1 and run() gives up before connecting.
    const double markers[3] = {123456.78125, 234567.890625, 345678.9140625};
    pose.pose.position = {{markers[0], markers[1], markers[2]}};
    pose.pose.fieldOfView = 50;
    const QByteArray bytes = kvSessionCodec::encode(pose);
    m_pose.assign(bytes.constData(), bytes.constData() + bytes.size());
    for (int i = 0; i < 3; ++i)
        m_poseAt[i] = doubleAt(bytes, markers[i]);
    // Each pose is expected once at every other member of its session, hence the factor
    // participants - 1.
    m_result.latencies.reserve(
        std::size_t(kPosesPerSecond * setup.seconds * m_result.total * (setup.participants - 1)));
    m_result.lateness.reserve(std::size_t(kPosesPerSecond * setup.seconds * m_result.total) + 1);
}

kvBenchPoseCrowd::~kvBenchPoseCrowd()
{
    for (Participant& p : m_participants)
        if (p.fd >= 0)
            ::close(p.fd);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

// Returns with `finished` set only when the sending time and the drain have both passed. The
// overall deadline or a failing epoll ends the loop earlier, with the numbers gathered so far.
kvBenchPoseCrowd::Result kvBenchPoseCrowd::run(const std::function<void()>& sending)
{
    m_onSending = sending;
    if (std::any_of(std::begin(m_poseAt), std::end(m_poseAt), [](int at) { return at < 0; })) {
        std::fprintf(stderr,
                     "bench_scaleout: the codec writes a pose's numbers in a way this benchmark cannot patch\n");
        return m_result;
    }
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        return m_result;
    // Sessions whose members never all arrive must not hold the others for
    // ever: after this, those that are in send anyway.
    const qint64 joinLimit = nowUs() + 100 * 1000000LL;
    openMore();
    epoll_event events[256];
    for (;;) {
        qint64 now = nowUs();
        if (now >= m_setup.deadlineUs)
            break;
        if (!m_sending && now >= joinLimit)
            startSending();
        const qint64 endUs = m_startUs + qint64(m_setup.seconds * 1e6);
        if (m_sending && now >= endUs + kDrainUs) {
            m_result.finished = true;
            break;
        }
        // Every participant has its offset in the interval, so the order of
        // who is due next never changes: a cursor walks it round by round.
        qint64 wakeUs = std::min(m_setup.deadlineUs, m_sending ? endUs + kDrainUs : joinLimit);
        if (m_sending && !m_order.empty()) {
            for (;;) {
                const Participant& next = m_participants[std::size_t(m_order[m_cursor])];
                // Offsets divide the interval into 97 steps. Index 50 is due 33333 * 50 / 97 =
                // 17181 microseconds into its round. The largest offset, 32989, is still below
                // 33333, so a round is over before the next begins and the cursor never has to
                // look back.
                const qint64 due = m_startUs + kIntervalUs * (next.index % 97) / 97 + m_round * kIntervalUs;
                if (due >= endUs)
                    break;
                if (due > now) {
                    wakeUs = std::min(wakeUs, due);
                    break;
                }
                // The due time comes from the schedule and not from the previous send, so a late
                // loop catches up on several poses in one pass. Participants that are not joined
                // are stepped over and add no lateness.
                if (sendPose(&m_participants[std::size_t(m_order[m_cursor])], now))
                    m_result.lateness.push_back(float(now - due) / 1000.0f);
                if (++m_cursor == m_order.size()) {
                    m_cursor = 0;
                    ++m_round;
                }
            }
        }
        // Rounded up to whole milliseconds: 1 microsecond left becomes a wait of 1 ms. Rounding
        // down would give 0 and spin until the pose is due.
        const int timeoutMs = int(std::max<qint64>(0, (wakeUs - now + 999) / 1000));
        const int n = ::epoll_wait(m_epoll, events, 256, timeoutMs);
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i)
            onEvent(&m_participants[events[i].data.u32], events[i].events);
        // Handling the events may have ended joins, by a welcome or a close, so the free places
        // are filled again here.
        openMore();
    }
    // Set before the closing below, so that connections ended on purpose are not counted or
    // reported as lost.
    m_ending = true;
    for (Participant& p : m_participants)
        if (p.stage != Participant::Stage::Waiting && p.stage != Participant::Stage::Closed)
            close(&p);
    return std::move(m_result);
}

void kvBenchPoseCrowd::openMore()
{
    while (m_inFlight < kInFlight && m_nextToOpen < m_result.total) {
        Participant* p = &m_participants[std::size_t(m_nextToOpen++)];
        if (open(p)) {
            ++m_inFlight;
        } else {
            // open() can fail with the socket already created, so it is closed here. Such a
            // participant never took a place in flight, but counts as settled: the others must not
            // wait for it.
            if (p->fd >= 0)
                ::close(p->fd);
            p->fd = -1;
            p->stage = Participant::Stage::Closed;
            ++m_result.lost;
            ++m_settled;
        }
    }
}

bool kvBenchPoseCrowd::open(Participant* p)
{
    p->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (p->fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(p->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_setup.port);
    if (::connect(p->fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 && errno != EINPROGRESS)
        return false;
    p->stage = Participant::Stage::Connecting;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT;
    // The event carries the position in m_participants. The vector gets its size in the
    // constructor and never changes it, so positions and pointers stay valid for the whole run.
    event.data.u32 = quint32(p - m_participants.data());
    p->watchingWrites = true;
    return ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, p->fd, &event) == 0;
}

void kvBenchPoseCrowd::onEvent(Participant* p, quint32 events)
{
    if (p->stage == Participant::Stage::Closed)
        return;
    if (p->stage == Participant::Stage::Connecting) {
        int error = 0;
        socklen_t length = sizeof(error);
        // A non-blocking connect reports its outcome through SO_ERROR once the socket becomes
        // writable. Writability alone does not mean that it succeeded.
        if ((events & (EPOLLERR | EPOLLHUP)) || ::getsockopt(p->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0
            || error != 0) {
            close(p);
            return;
        }
        if (!(events & EPOLLOUT))
            return;
        p->stage = Participant::Stage::Upgrading;
        const QByteArray request = kvBenchClientFrames::upgradeRequest(
            "/session/bench-" + QByteArray::number(p->index / m_setup.participants));
        p->out.append(request.constData(), std::size_t(request.size()));
        // Input that came with this event is left for the next turn: epoll is level-triggered here
        // and reports it again.
        flush(p);
        return;
    }
    if (events & EPOLLOUT)
        flush(p);
    // flush() may have closed the participant, so the stage is checked again before its socket is
    // read.
    if (p->stage != Participant::Stage::Closed && (events & (EPOLLIN | EPOLLERR | EPOLLHUP)))
        readFrom(p);
}

void kvBenchPoseCrowd::readFrom(Participant* p)
{
    char buffer[kReadSize];
    for (;;) {
        const ssize_t n = nonBlocking([&] { return ::read(p->fd, buffer, sizeof(buffer)); });
        if (n < 0) {
            close(p);
            return;
        }
        p->in.append(buffer, std::size_t(n));
        // A short read, or 0 for "would block", means the socket is drained for now. A completely
        // filled buffer may have more behind it.
        if (n < ssize_t(sizeof(buffer)))
            break;
    }
    handleFrames(p);
}

void kvBenchPoseCrowd::handleFrames(Participant* p)
{
    std::size_t start = 0;
    if (p->stage == Participant::Stage::Upgrading) {
        bool upgraded = false;
        const int end = kvBenchClientFrames::upgradeEnd(p->in.data(), int(p->in.size()), &upgraded);
        // The reply is not complete yet. Its bytes stay in p->in and are looked at again when more
        // arrive.
        if (end < 0)
            return;
        if (!upgraded) {
            close(p);
            return;
        }
        // Bytes after the reply already belong to the first frames, so parsing carries on from
        // there in the same call.
        start = std::size_t(end);
        p->stage = Participant::Stage::Joining;
        kvSessionMessage hello;
        hello.type = kvSessionMessage::Type::Hello;
        hello.version = kvSessionProtocol::Version;
        hello.sessionId = QStringLiteral("bench-%1").arg(p->index / m_setup.participants);
        hello.profile.name = QStringLiteral("p%1").arg(p->index);
        const QByteArray bytes = kvSessionCodec::encode(hello);
        sendFrame(p, kvBenchClientFrames::Binary, bytes.constData(), bytes.size());
    }
    while (p->stage != Participant::Stage::Closed) {
        int opcode = 0;
        const char* payload = nullptr;
        qint64 length = 0;
        const qint64 used =
            kvBenchClientFrames::take(p->in.data() + start, qint64(p->in.size() - start), &opcode, &payload, &length);
        // An incomplete frame stays in the buffer. The erase after the loop drops all finished
        // frames at once, and is skipped after a close, which has already emptied p->in while
        // `start` still counts the old bytes.
        if (used == 0)
            break;
        start += std::size_t(used);
        if (opcode == kvBenchClientFrames::Ping)
            sendFrame(p, kvBenchClientFrames::Pong, payload, length);
        else if (opcode == kvBenchClientFrames::Close)
            close(p);
        else if (opcode == kvBenchClientFrames::Binary)
            handleMessage(p, payload, length);
    }
    if (p->stage != Participant::Stage::Closed)
        p->in.erase(0, start);
}

void kvBenchPoseCrowd::handleMessage(Participant* p, const char* data, qint64 size)
{
    // Kept between calls, so its memory is reused for the next message.
    static thread_local std::vector<Entry> entries;
    if (readPoses(data, size, &entries)) {
        // Poses that arrive before the sending starts are dropped and leave the measurements
        // untouched.
        if (m_sending)
            handlePoses(p, entries);
        return;
    }
    kvSessionMessage m;
    if (!kvSessionCodec::decode(QByteArray::fromRawData(data, int(size)), &m, nullptr,
                                kvSessionProtocol::MaxServerMessageSize))
        return;
    switch (m.type) {
    case kvSessionMessage::Type::Welcome:
        p->userId = m.userId;
        if (!p->welcomed) {
            p->welcomed = true;
            --m_inFlight;
        }
        break;
    case kvSessionMessage::Type::Participants:
        p->members = m.participants.size();
        break;
    case kvSessionMessage::Type::Participant:
        ++p->members;
        break;
    case kvSessionMessage::Type::Refused:
        close(p);
        // Returns instead of breaking: noteJoined() below could otherwise set a closed participant
        // back to Joined.
        return;
    default:
        break;
    }
    if (!p->full && p->members >= m_setup.participants)
        noteJoined(p);
}

void kvBenchPoseCrowd::handlePoses(Participant* p, const std::vector<Entry>& entries)
{
    const double at = double(nowUs() - m_setup.epochUs);
    const int firstIndex = m_setup.firstSession * m_setup.participants;
    const int sessionBase = p->index - p->slot;
    double builtAfter = 0;
    for (const Entry& entry : entries) {
        // Taken before the participant's own entry is skipped: its own send time also shows how
        // recent the tick is.
        builtAfter = std::max(builtAfter, entry.position[0]);
        if (entry.from == p->userId)
            continue;
        const int index = int(entry.position[2]);
        // Drops an index outside this session, which would otherwise reach beyond p->newest.
        if (index < sessionBase || index >= sessionBase + m_setup.participants)
            continue;
        m_result.latencies.push_back(float(at - entry.position[0]) / 1000.0f);
        ++m_result.received;
        qint64& newest = p->newest[std::size_t(index - sessionBase)];
        newest = std::max(newest, qint64(entry.position[1]));
    }
    ++m_result.ticks;
    bool current = true;
    for (int slot = 0; slot < m_setup.participants && current; ++slot) {
        const Participant& mover = m_participants[std::size_t(sessionBase + slot - firstIndex)];
        if (slot == p->slot || mover.stage == Participant::Stage::Closed)
            continue;
        // The newest pose of this member sent no later than the tick's newest entry.
        const auto sent = std::upper_bound(mover.sentAt.begin(), mover.sentAt.end(), builtAfter);
        // The distance to `sent` counts the poses sent up to builtAfter; minus 1, it is the newest
        // one's number. With sends at 1000, 34000 and 67000 and builtAfter 40000, the distance is
        // 2, so pose 1 must have arrived. A member that has sent nothing gives -1, which matches
        // the initial value.
        current = qint64(sent - mover.sentAt.begin()) - 1 <= p->newest[std::size_t(slot)];
    }
    if (current)
        ++m_result.currentTicks;
}

void kvBenchPoseCrowd::sendFrame(Participant* p, int opcode, const char* payload, qint64 size)
{
    static thread_local QByteArray frame;
    // The payload goes behind room for the header, and seal() returns where the finished frame
    // starts within the buffer.
    frame.resize(kvBenchClientFrames::HeaderRoom + int(size));
    std::memcpy(frame.data() + kvBenchClientFrames::HeaderRoom, payload, std::size_t(size));
    const int at = kvBenchClientFrames::seal(&frame, opcode, 0x9e3779b9u * ++p->frames);
    // Appended behind whatever is still unsent, so frames leave whole and in order even when the
    // socket takes only part of them.
    p->out.append(frame.constData() + at, std::size_t(frame.size() - at));
    flush(p);
}

// May close the participant, so callers check its stage before going on with it.
void kvBenchPoseCrowd::flush(Participant* p)
{
    while (!p->out.empty()) {
        const ssize_t n = nonBlocking([&] { return ::send(p->fd, p->out.data(), p->out.size(), MSG_NOSIGNAL); });
        if (n < 0) {
            close(p);
            return;
        }
        if (n == 0)
            break;
        p->out.erase(0, std::size_t(n));
    }
    // Writability is watched only while bytes are left. An idle socket is nearly always writable,
    // and the level-triggered epoll would wake the loop without pause.
    watch(p, !p->out.empty());
}

void kvBenchPoseCrowd::watch(Participant* p, bool writable)
{
    if (p->watchingWrites == writable)
        return;
    p->watchingWrites = writable;
    epoll_event event{};
    event.events = EPOLLIN | (writable ? EPOLLOUT : 0u);
    event.data.u32 = quint32(p - m_participants.data());
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, p->fd, &event);
}

void kvBenchPoseCrowd::close(Participant* p)
{
    if (p->stage == Participant::Stage::Closed)
        return;
    // Both flags are read before the stage changes. Someone already welcomed has given up the
    // place in flight, and someone full has been counted in m_settled; counting either twice would
    // upset the limit or the start.
    const bool joining = !p->welcomed && p->stage != Participant::Stage::Waiting;
    const bool wasFull = p->full;
    p->stage = Participant::Stage::Closed;
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, p->fd, nullptr);
    ::close(p->fd);
    p->fd = -1;
    p->in.clear();
    p->out.clear();
    if (joining)
        --m_inFlight;
    if (m_ending)
        return;
    if (++m_result.lost <= 5)
        std::fprintf(stderr, "bench_scaleout: participant %d lost its connection\n", p->index);
    if (!wasFull && ++m_settled == m_result.total)
        startSending();
}

void kvBenchPoseCrowd::noteJoined(Participant* p)
{
    p->full = true;
    p->stage = Participant::Stage::Joined;
    ++m_result.joined;
    // Each participant settles once, by becoming full or by being lost before that. Whichever
    // comes last starts the sending.
    if (++m_settled == m_result.total)
        startSending();
}

bool kvBenchPoseCrowd::sendPose(Participant* p, qint64 now)
{
    if (p->stage != Participant::Stage::Joined)
        return false;
    // `now` is the loop's time for the whole batch, so time spent on poses sent earlier in the
    // same pass counts towards the latency.
    const double at = double(now - m_setup.epochUs);
    putDouble(m_pose.data() + m_poseAt[0], at);
    putDouble(m_pose.data() + m_poseAt[1], double(p->sentAt.size()));
    putDouble(m_pose.data() + m_poseAt[2], double(p->index));
    p->sentAt.push_back(at);
    ++m_result.sent;
    sendFrame(p, kvBenchClientFrames::Binary, m_pose.data(), qint64(m_pose.size()));
    return true;
}

void kvBenchPoseCrowd::startSending()
{
    // The join limit can start the sending before the last participant settles, which then calls
    // this again. A second pass would move the start time and enter everyone in m_order twice.
    if (m_sending)
        return;
    m_sending = true;
    m_startUs = nowUs();
    // Everyone is entered, including those still joining: sendPose() refuses them until they are
    // Joined, and they fall into their places in the schedule from then on.
    for (int i = 0; i < m_result.total; ++i)
        m_order.push_back(i);
    // Spread over the interval, on a schedule that does not drift.
    std::stable_sort(m_order.begin(), m_order.end(), [this](int a, int b) {
        return m_participants[std::size_t(a)].index % 97 < m_participants[std::size_t(b)].index % 97;
    });
    if (m_onSending)
        m_onSending();
}
