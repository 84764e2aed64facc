#pragma once

#include <QtGlobal>

#include <functional>
#include <vector>

// The participants of one worker process of the scale-out benchmark: whole
// sessions of lean protocol clients on plain non-blocking sockets (the
// WebSocket framed by hand, one epoll loop, nothing of Qt's networking), so
// that one process carries hundreds of them at a small share of a core.
// They join through the proxy; once every one of them is in, each sends its
// pose 30 times a second for a while, and every pose received is timed.
class kvBenchPoseCrowd
{
public:
    struct Setup
    {
        quint16 port = 0; // the proxy's, on 127.0.0.1
        int firstSession = 0;
        int sessions = 0;
        int participants = 0;
        double seconds = 0;    // of sending
        qint64 epochUs = 0;    // the run's zero on kvBench::nowUs(), which poses carry their time from
        qint64 deadlineUs = 0; // on kvBench::nowUs(): the crowd stops then, whatever happens
    };

    struct Result
    {
        qint64 sent = 0;
        qint64 received = 0; // poses of others
        // `poses` messages received while sending, and those that left the
        // receiver knowing, of every other connected member, its newest pose
        // sent before the tick was built. The build time cannot be seen from
        // here; its lower bound stands in for it: the newest send time of
        // any pose in the same tick (that pose had reached the server). A
        // tick whose server sat on a member's pose, dropped it or read its
        // socket late while a later pose of another member got in is stale.
        qint64 ticks = 0;
        qint64 currentTicks = 0;
        int joined = 0; // saw all of their session
        int lost = 0;   // connections refused, failed or closed
        int total = 0;
        bool finished = false;        // false: the deadline cut it short
        std::vector<float> latencies; // milliseconds, pose sent to pose received
        // Milliseconds each pose went out after its time: a crowd that falls
        // behind would be measuring itself.
        std::vector<float> lateness;
    };

    explicit kvBenchPoseCrowd(const Setup& setup);
    ~kvBenchPoseCrowd();
    kvBenchPoseCrowd(const kvBenchPoseCrowd&) = delete;
    kvBenchPoseCrowd& operator=(const kvBenchPoseCrowd&) = delete;

    // Joins, sends, drains and answers what it measured; `sending` is
    // called once, when the poses start.
    Result run(const std::function<void()>& sending);

    // One pose of a `poses` message, as far as the crowd reads it.
    struct Entry;

private:
    struct Participant;

    void openMore();
    bool open(Participant* p);
    void onEvent(Participant* p, quint32 events);
    void readFrom(Participant* p);
    void handleFrames(Participant* p);
    void handleMessage(Participant* p, const char* data, qint64 size);
    void handlePoses(Participant* p, const std::vector<Entry>& entries);
    void sendFrame(Participant* p, int opcode, const char* payload, qint64 size);
    void flush(Participant* p);
    void watch(Participant* p, bool writable);
    void close(Participant* p);
    void noteJoined(Participant* p);
    bool sendPose(Participant* p, qint64 now); // false: not in a session to send to
    void startSending();

    Setup m_setup;
    int m_epoll = -1;
    std::vector<Participant> m_participants;
    std::vector<char> m_pose;    // a pose message as the codec writes it, its numbers patched in per send
    int m_poseAt[3] = {0, 0, 0}; // where its position's three doubles stand
    int m_nextToOpen = 0;
    int m_inFlight = 0;
    int m_settled = 0; // joined or lost
    bool m_sending = false;
    bool m_ending = false; // the run is over: what closes now is not lost
    qint64 m_startUs = 0;
    std::vector<int> m_order; // participants by their offset in the interval
    std::size_t m_cursor = 0;
    qint64 m_round = 0;
    Result m_result;
    std::function<void()> m_onSending;
};
