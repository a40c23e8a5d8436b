// The iSCSI backend: a worker thread per portal runs libiscsi's event loop, logs in to each
// target on first use and carries one SCSI command at a time straight into the caller's buffer.
// A caller that waits in await() receives its own reply: the worker leaves that connection to
// it and keeps only the pings, the reconnection and the hand-back of failures.
//
// Transport failures. The program reads only the target status, so a request that the
// transport could not carry must not come back GOOD. Every such request completes with
// Outcome::Done, target status CHECK CONDITION (02h) and fixed-format sense
//   0Bh ABORTED COMMAND, 08h/00h LOGICAL UNIT COMMUNICATION FAILURE  (connection refused or
//       lost, login rejected, the target vanished, discovery failed)
//   0Bh ABORTED COMMAND, 08h/01h LOGICAL UNIT COMMUNICATION TIME-OUT (no answer in time:
//       connect and login, or the pings of an outstanding request)
// and a residual of the whole data length. A target id that discovery did not fill answers
// Outcome::NoDevice (selection time-out), as an empty id of a SCSI bus does.
//
// What the target answered goes back as it came: every SCSI status of its response (BUSY,
// TASK SET FULL, ...) with the session kept, the residual it reported, and its residual
// over-flow as the host's data over-run (12h). A response code other than "command
// completed" reaches us only when it comes with a residual (libiscsi then reports the
// protocol error, a communication failure above); libiscsi 1.19 keeps the code of a
// response without one to itself.
//
// Data-in. libiscsi neither counts a READ's data-in nor checks where its pieces go, so each
// session's connection is read through a PduRelay (iscsi_relay.h) that places and counts it.
// A READ whose bytes that arrived differ from its length less the residual the target
// reported is the host's data over/under-run (12h), GOOD or not; pieces that do not follow
// each other are the target's protocol failure: COMMUNICATION FAILURE, and a new session.
#include "platform/aspi/iscsi.h"

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>
}

#include "platform/aspi/iscsi_relay.h"
#include "platform/aspi/scsi.h"
#include "platform/aspi/srb.h"

namespace plat::aspi {

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int MAX_TARGETS = 7;  // ids 0-6; id 7 is the adapter itself
constexpr uint8_t HOST_ID = 7;
constexpr int LOGOUT_MS = 500;        // polite logouts at the end are not worth a longer wait
constexpr int RETRY_EVENTS_MS = 100;  // libiscsi asks for this pause when it wants no events

// The caller's look at its socket before it sleeps in ppoll: a reply of a fast link that is
// there within this long is taken without a sleep and a wake-up (QV_ISCSI_SPIN_US, 0 none).
constexpr uint64_t SPIN_DEFAULT_NS = 50'000;
constexpr uint64_t SPIN_MAX_NS = 1'000'000;
// Replies that keep coming later than the bound turn the spin off (it would only burn the
// CPU the target may need); every this many requests one spins again, to see if they still do.
constexpr uint32_t SPIN_RETRY_EVERY = 64;
constexpr int SPIN_SCORE_MAX = 8;

// The spin's bound from QV_ISCSI_SPIN_US: microseconds, at most SPIN_MAX_NS.
uint64_t spin_bound_ns() {
    const char* e = std::getenv("QV_ISCSI_SPIN_US");
    if (!e || !*e) return SPIN_DEFAULT_NS;
    char* end = nullptr;
    unsigned long long us = std::strtoull(e, &end, 10);
    if (*end) return SPIN_DEFAULT_NS;
    return std::min<uint64_t>(us * 1000, SPIN_MAX_NS);
}

// A breath between looks that leaves the core's other thread its share.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

// True when fd has bytes (or a hang-up) to read now; no wait.
bool readable(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0;
}

using sense::COMMUNICATION_FAILURE;
using sense::COMMUNICATION_TIMEOUT;

// The lock of the worker's state, with the timed try-lock a caller's wait needs. Not
// std::timed_mutex: its timed wait is pthread_mutex_clocklock, which ThreadSanitizer does not
// follow (it then reports every later unlock as one of an unlocked mutex and misses the
// ordering the lock gives). A mutex and a condition variable on the steady clock, which it
// does follow, give the same lock and the same wait.
class TimedLock {
  public:
    void lock() {
        std::unique_lock lk(m_);
        if (held_) wait(lk);
        held_ = true;
    }
    bool try_lock() {
        std::lock_guard lk(m_);
        return !std::exchange(held_, true);
    }
    bool try_lock_for(std::chrono::nanoseconds d) {
        std::unique_lock lk(m_);
        if (held_ && !wait(lk, Steady::now() + d)) return false;
        held_ = true;
        return true;
    }
    void unlock() {
        bool waiters;
        {
            std::lock_guard lk(m_);
            held_ = false;
            waiters = waiting_ > 0;
        }
        // All of them: a timed waiter that gives up must not take the wake-up of another.
        if (waiters) cv_.notify_all();
    }

  private:
    // Until the lock is free (true) or the deadline passes (false); m_ held.
    bool wait(std::unique_lock<std::mutex>& lk,
              Steady::time_point deadline = Steady::time_point::max()) {
        ++waiting_;
        bool freed = deadline == Steady::time_point::max()
                         ? (cv_.wait(lk, [this] { return !held_; }), true)
                         : cv_.wait_until(lk, deadline, [this] { return !held_; });
        --waiting_;
        return freed;
    }

    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false;
    int waiting_ = 0;
};
using IoLock = std::unique_lock<TimedLock>;

// What a wait on the network came to.
enum class Wait : uint8_t { Done, Failed, TimedOut, Stopped };

// The connection, not the target, failed the request; no adapter status goes with it.
void fail_transport(Request& req, Wait w) {
    fail_transport(req, w == Wait::TimedOut ? COMMUNICATION_TIMEOUT : COMMUNICATION_FAILURE,
                   srb::HS_OK);
}

// One step of a login, discovery or logout: the libiscsi callback sets the state.
struct Step {
    int state = 0;  // 0 pending, 1 done, -1 failed
    std::vector<std::string> names;
};

void on_step(iscsi_context*, int status, void*, void* priv) {
    static_cast<Step*>(priv)->state = status == SCSI_STATUS_GOOD ? 1 : -1;
}

void on_discovery(iscsi_context*, int status, void* data, void* priv) {
    auto& st = *static_cast<Step*>(priv);
    if (status != SCSI_STATUS_GOOD) {
        st.state = -1;
        return;
    }
    for (auto* a = static_cast<iscsi_discovery_address*>(data); a; a = a->next)
        if (a->target_name) st.names.emplace_back(a->target_name);
    st.state = 1;
}

// A logged-in session with one target; all its LUNs share it.
struct Session {
    std::string name;  // the target's IQN
    iscsi_context* ctx = nullptr;
    PduRelay relay;     // reads the connection ahead of libiscsi, counting each READ's data-in
    bool lost = false;  // the connection is gone: torn down at the next turn of the loop
    bool lent = false;  // a waiting caller reads this connection; the worker polls it not
    bool ping_out = false;
    Steady::time_point ping_sent{}, last_heard{};
};

void on_ping(iscsi_context*, int status, void*, void* priv) {
    auto& s = *static_cast<Session*>(priv);
    if (status != SCSI_STATUS_GOOD) return;  // cancelled with the connection
    s.ping_out = false;
    s.last_heard = Steady::now();
}

class IscsiBackend final : public Backend {
  public:
    IscsiBackend(IscsiPortal portal, const IscsiTimeouts& t, std::string user, std::string pwd)
        : portal_(std::move(portal)), timeouts_(t), user_(std::move(user)), pwd_(std::move(pwd)) {
        wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        reply_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // The worker takes no asynchronous signals: Ctrl-C and friends belong to the program,
        // and a write to a closed connection must fail with EPIPE, not raise SIGPIPE.
        sigset_t all, old;
        sigfillset(&all);
        for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP}) sigdelset(&all, sig);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        worker_ = std::thread([this] { run(); });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        pthread_setname_np(worker_.native_handle(), "qv-iscsi");
    }

    ~IscsiBackend() override {
        {
            std::lock_guard lk(mu_);
            stop_ = true;
        }
        wake();
        worker_.join();
        close(wake_fd_);
        close(reply_fd_);
    }

    void adapter_info(AdapterInfo& out) override {
        out.host_id = HOST_ID;
        iscsi_adapter_id(portal_, out.adapter_id);
        {
            std::lock_guard lk(mu_);
            discovery_wanted_ = true;  // the scan's requests follow; learn the targets meanwhile
            scanning_ = true;
        }
        wake();
    }

    void scan_begin() override {
        std::lock_guard lk(mu_);
        scanning_ = true;
    }
    DeviceNames names(uint8_t target, uint8_t lun) override {
        DeviceNames n;
        std::unique_lock io(io_mu_, std::chrono::seconds(1));  // the worker may be in a login
        if (io && target < names_.size())
            n.path = "iscsi://" + portal_.portal + "/" + names_[target] + "/" + std::to_string(lun);
        return n;
    }

    std::string scan_end() override {
        std::lock_guard lk(mu_);
        scanning_ = false;
        dead_ = false;
        return std::exchange(notice_, {});
    }

    // A request for a logged-in session goes on the wire from the caller's thread when the
    // worker is idle: no thread switch before the target sees it, and none at all when the
    // command went out whole (the worker's poll already waits for the answer). All else is
    // queued for the worker.
    void execute(Request& req, Completion done) override {
        std::unique_lock io(io_mu_, std::try_to_lock);
        if (io && send_now(req, done)) {
            bool worker_needed = answered_ || cur_session_->lost ||
                                 (iscsi_which_events(cur_session_->ctx) & POLLOUT);
            io.unlock();
            if (worker_needed) wake();
            return;
        }
        if (io) io.unlock();
        {
            std::lock_guard lk(mu_);
            queue_.push_back({&req, std::move(done)});
        }
        wake();
    }

    bool await(Request& req, uint64_t timeout_ns) override;

  private:
    // The caller's spin on its connection (under io_mu_): true when the socket has bytes
    // for us before the spin's bound passed. Measures how long replies take from the first
    // look and turns the spin off while they take longer than the bound.
    bool spin_for_reply(int fd, Steady::time_point now);

    struct Job {
        Request* req;
        Completion done;
    };

    void wake() { signal(wake_fd_); }
    static void signal(int fd) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
    }
    static void drain(int fd) {
        uint64_t v;
        [[maybe_unused]] ssize_t n = read(fd, &v, sizeof v);
    }
    void drain_wake() { drain(wake_fd_); }
    // How often the worker looks round while a session is open.
    milliseconds tick() const {
        return milliseconds(
            std::max(50, std::min(timeouts_.nop_interval_ms, timeouts_.nop_timeout_ms) / 4));
    }
    bool stopping() {
        std::lock_guard lk(mu_);
        return stop_;
    }

    void run();
    bool send_now(Request& req, Completion& done);
    void begin(Job job);
    void start(Job job);
    void submit(Session& s);
    void command_done(int status);
    void finish(IoLock& io);
    void poll_sessions(IoLock& io);
    void check_pings();
    void drop_lost_sessions();
    void shutdown(IoLock& io);
    Wait discover();
    Wait login(Session& s);
    bool portal_dead();
    void failed(Wait w, iscsi_context* ctx, const std::string& what,
                const std::string& target = {});
    Wait connect_and_login(iscsi_context* ctx, Step& st, Steady::time_point deadline);
    Wait pump(iscsi_context* ctx, const int& state, Steady::time_point deadline, bool stoppable,
              PduRelay* relay = nullptr);
    std::string socket_why_;  // what the socket said when the last pump failed, if anything
    iscsi_context* new_context(iscsi_session_type type, const char* target);
    void destroy(Session& s);

    static void on_command(iscsi_context*, int status, void*, void* priv) {
        static_cast<IscsiBackend*>(priv)->command_done(status);
    }

    // Read-only after construction.
    const IscsiPortal portal_;
    const IscsiTimeouts timeouts_;
    const std::string user_, pwd_;
    int wake_fd_ = -1;
    int reply_fd_ = -1;  // the worker tells a waiting caller that it handed the request back

    // Shared with the callers' threads. io_mu_ guards the worker's own state below and every
    // libiscsi context; the worker holds it except while it sleeps in poll() or hands a
    // completion back. mu_ (taken after io_mu_, never before) guards the queue.
    TimedLock io_mu_;
    std::mutex mu_;
    std::deque<Job> queue_;
    bool stop_ = false;
    bool discovery_wanted_ = false;
    // A scan is on (from the adapter inquiry to its end); a login or discovery of it timed out,
    // so the portal is known dead until the scan ends; the scan's first failure, told once.
    bool scanning_ = false;
    bool dead_ = false;
    std::string notice_;

    // The worker's own (and the caller's, under io_mu_).
    bool discovered_ = false;
    bool stale_ = false;  // a failure since the last discovery: unknown ids look again
    std::vector<std::string> names_;
    std::array<Session, MAX_TARGETS> sessions_;
    std::optional<Job> cur_;  // the request on the wire
    scsi_task* task_ = nullptr;
    Session* cur_session_ = nullptr;
    bool answered_ = false;             // cur_ has its result and waits to be handed back
    bool caller_waiting_ = false;       // a caller is in await() on cur_
    Steady::time_point caller_seen_{};  // when a caller last came into or left await()
    // The spin (the caller's, under io_mu_): its bound, the request it last looked for (by
    // the serial begin() gives each), whether it is on, its record of recent hits and misses,
    // and the requests since it went off.
    const uint64_t spin_ns_ = spin_bound_ns();
    uint64_t serial_ = 0, spun_serial_ = 0;
    bool spin_on_ = true;
    int spin_score_ = 1;
    uint32_t spin_off_for_ = 0;

    std::thread worker_;
};

// The caller's side of a request it put on the wire: it polls the connection itself and
// services what arrives, so the reply wakes the thread that wants it and no other. Pings and
// lost connections stay the worker's; whatever the worker hands back it tells the caller.
bool IscsiBackend::await(Request& req, uint64_t timeout_ns) {
    // One clock read a wake-up: the reply of a fast link comes within microseconds.
    auto now = Steady::now();
    auto deadline = now + std::chrono::nanoseconds(timeout_ns);
    // The worker holds the lock for long only while it logs in or discovers: this request
    // is not on the wire yet, and the completion will come from the worker.
    std::unique_lock io(io_mu_, std::try_to_lock);
    if (!io) {
        if (!io.try_lock_for(std::chrono::nanoseconds(timeout_ns))) return true;
        now = Steady::now();
    }
    for (;;) {
        if (!cur_ || cur_->req != &req) return false;  // queued, or handed back already
        if (answered_) {
            finish(io);
            return true;
        }
        Session* s = cur_session_;
        if (!s || !s->ctx || s->lost) return false;
        if (!s->lent) {
            s->lent = true;
            wake();  // the worker drops the connection from its poll
        }
        iscsi_context* ctx = s->ctx;
        // The reply may be there already or within microseconds: read it without a sleep.
        if (!(iscsi_which_events(ctx) & POLLOUT) && spin_for_reply(iscsi_get_fd(ctx), now)) {
            if (s->relay.service(ctx, POLLIN) < 0) s->lost = true;
            s->last_heard = caller_seen_ = now = Steady::now();  // the worker leaves it lent
            if (s->lost) drop_lost_sessions();
            if (now >= deadline && !(cur_ && cur_->req == &req && answered_)) return true;
            continue;
        }
        now = Steady::now();
        if (now >= deadline) return true;
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
        timespec ts{static_cast<time_t>(left / 1'000'000'000),
                    static_cast<long>(left % 1'000'000'000)};
        pollfd fds[2] = {
            {iscsi_get_fd(ctx), static_cast<short>(iscsi_which_events(ctx) | POLLRDHUP), 0},
            {reply_fd_, POLLIN, 0}};
        caller_waiting_ = true;
        caller_seen_ = now;
        io.unlock();
        int r = ppoll(fds, 2, &ts, nullptr);
        io.lock();
        now = Steady::now();
        caller_waiting_ = false;
        caller_seen_ = now;
        if (r < 0) return true;  // a signal: the manager looks at it and comes back
        if (fds[1].revents & POLLIN) drain(reply_fd_);
        short rev = fds[0].revents;
        if (rev && cur_ && cur_->req == &req && !answered_ && cur_session_ == s && s->ctx == ctx &&
            !s->lost) {
            if (rev & POLLIN) s->last_heard = caller_seen_;
            if (s->relay.service(ctx, rev) < 0 || (rev & (POLLHUP | POLLERR | POLLRDHUP)))
                s->lost = true;
        }
        if (s->lost) drop_lost_sessions();  // fails the request with the transport's sense
        if (r == 0 && !(cur_ && cur_->req == &req && answered_)) return true;
    }
}

bool IscsiBackend::spin_for_reply(int fd, Steady::time_point now) {
    const bool first = spun_serial_ != serial_;  // the first look since the request went out
    if (first) {
        spun_serial_ = serial_;
        if (!spin_on_ && ++spin_off_for_ >= SPIN_RETRY_EVERY) {
            spin_on_ = true;
            spin_score_ = 1;
        }
    }
    // The rest of a reply whose first bytes are in comes right behind them: always worth a
    // look. A first look waits for the target's whole turn, worth it only while it is short.
    if (!spin_ns_ || (first && !spin_on_)) return false;
    const auto until = now + std::chrono::nanoseconds(spin_ns_);
    for (;;) {
        if (readable(fd)) {
            if (first) spin_score_ = std::min(spin_score_ + 1, SPIN_SCORE_MAX);
            return true;
        }
        if (Steady::now() >= until) break;
        for (int i = 0; i < 64; ++i) cpu_relax();  // some 1-2 us between looks
    }
    // A miss costs more than a hit earns: replies that mostly come late turn the spin off.
    if (first) {
        spin_score_ = spin_score_ >= 2 ? spin_score_ - 2 : 0;
        if (spin_score_ == 0) {
            spin_on_ = false;
            spin_off_for_ = 0;
        }
    }
    return false;
}

void IscsiBackend::run() {
    std::unique_lock io(io_mu_);
    for (;;) {
        std::optional<Job> next;
        bool discover_now = false;
        {
            std::lock_guard lk(mu_);
            if (stop_) break;
            if (!cur_ && !queue_.empty()) {
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            discover_now = discovery_wanted_ && !discovered_ && !cur_;
            discovery_wanted_ = false;
        }
        if (next) {
            start(std::move(*next));
        } else if (discover_now) {
            discover();
        }
        drop_lost_sessions();
        if (cur_ && answered_) {
            bool tell = caller_waiting_;
            finish(io);
            if (tell) signal(reply_fd_);
            continue;
        }
        if (next || discover_now) continue;  // look at the queue again before sleeping
        poll_sessions(io);
        check_pings();
    }
    shutdown(io);
}

// Called with io_mu_ held: takes the request straight to the wire when nothing is ahead of
// it and its session is up; false leaves it (and done) to the queue.
bool IscsiBackend::send_now(Request& req, Completion& done) {
    {
        std::lock_guard lk(mu_);
        if (stop_ || !queue_.empty()) return false;
    }
    if (cur_ || !discovered_ || req.target >= names_.size()) return false;
    Session& s = sessions_[req.target];
    if (!s.ctx || s.lost) return false;
    begin({&req, std::move(done)});
    submit(s);
    // Written now rather than at the worker's next turn; a failure is the worker's to report.
    if (!answered_ && iscsi_service(s.ctx, POLLOUT) < 0) s.lost = true;
    return true;
}

// Makes job the current request, its result fields cleared.
void IscsiBackend::begin(Job job) {
    Request& req = *job.req;
    req.outcome = Outcome::Done;
    req.target_status = STATUS_GOOD;
    req.host_status = 0;
    req.sense_len = 0;
    req.residual = 0;
    std::memset(req.sense, 0, sizeof req.sense);
    cur_ = std::move(job);
    ++serial_;
    answered_ = true;  // until the command is on the wire, every way out completes here
}

// Takes a request as far as the wire, or completes it when it cannot get there.
void IscsiBackend::start(Job job) {
    begin(std::move(job));
    Request& req = *cur_->req;

    if (req.target >= MAX_TARGETS) {
        req.outcome = Outcome::NoDevice;
        return;
    }
    if ((!discovered_ || (req.target >= names_.size() && stale_)) && portal_dead()) {
        fail_transport(req, Wait::TimedOut);
        return;
    }
    if (!discovered_ || (req.target >= names_.size() && stale_)) {
        Wait w = discover();
        if (w != Wait::Done) {
            if (w == Wait::Stopped)
                req.outcome = Outcome::Aborted;
            else
                fail_transport(req, w);
            return;
        }
    }
    if (req.target >= names_.size()) {
        req.outcome = Outcome::NoDevice;
        return;
    }
    Session& s = sessions_[req.target];
    if (!s.ctx && portal_dead()) {
        fail_transport(req, Wait::TimedOut);
        return;
    }
    if (!s.ctx) {
        Wait w = login(s);
        if (w != Wait::Done) {
            if (w == Wait::Stopped)
                req.outcome = Outcome::Aborted;
            else
                fail_transport(req, w);
            return;
        }
    }
    submit(s);
}

void IscsiBackend::submit(Session& s) {
    Request& req = *cur_->req;
    int len = static_cast<int>(std::min<uint32_t>(req.data_len, INT_MAX));
    int dir = SCSI_XFER_NONE;
    if (req.data && len > 0) {
        if (req.dir == Dir::In) dir = SCSI_XFER_READ;
        if (req.dir == Dir::Out) dir = SCSI_XFER_WRITE;
    }
    if (dir == SCSI_XFER_NONE) len = 0;
    int cdb_len = std::clamp<int>(req.cdb_len, 1, sizeof req.cdb);
    task_ = scsi_create_task(cdb_len, req.cdb, dir, len);
    if (!task_) {
        fail_transport(req, COMMUNICATION_FAILURE, srb::HS_OK);
        return;
    }
    // The target's data-in lands in the caller's buffer and nowhere else (the relay puts it
    // there; libiscsi is told of the buffer so that it gathers nothing itself); the sense of
    // a CHECK CONDITION arrives in the response PDU and is kept apart in task->datain.
    iscsi_data out{};
    if (dir == SCSI_XFER_READ) scsi_task_add_data_in_buffer(task_, len, req.data);
    if (dir == SCSI_XFER_WRITE) out = {static_cast<size_t>(len), req.data};
    answered_ = false;
    cur_session_ = &s;
    s.last_heard = Steady::now();
    s.ping_out = false;
    if (iscsi_scsi_command_async(s.ctx, req.lun, task_, on_command,
                                 dir == SCSI_XFER_WRITE ? &out : nullptr, this) != 0) {
        answered_ = true;
        s.lost = true;
        fail_transport(req, COMMUNICATION_FAILURE, srb::HS_OK);
        return;
    }
    s.relay.expect(task_->itt, dir == SCSI_XFER_READ ? req.data : nullptr,
                   dir == SCSI_XFER_READ ? static_cast<uint32_t>(len) : 0);
}

void IscsiBackend::command_done(int status) {
    if (!cur_ || answered_) return;  // already failed by a ping time-out
    answered_ = true;
    Request& req = *cur_->req;
    const PduRelay& relay = cur_session_->relay;
    uint32_t len = task_->expxferlen > 0 ? static_cast<uint32_t>(task_->expxferlen) : 0;
    uint32_t under = task_->residual_status == SCSI_RESIDUAL_UNDERFLOW
                         ? static_cast<uint32_t>(std::min<size_t>(task_->residual, len))
                         : 0;
    const bool reads = task_->xfer_dir == SCSI_XFER_READ && len > 0;
    // Data-in pieces that do not follow each other are the target's protocol failure.
    if (reads && relay.misplaced() && status != SCSI_STATUS_CANCELLED) {
        fail_transport(req, COMMUNICATION_FAILURE, srb::HS_OK);
        cur_session_->lost = true;
        return;
    }
    // What arrived, not what the target claims: bytes that never came are never transferred.
    const uint32_t got = reads ? relay.received() : 0;
    switch (status) {
        case SCSI_STATUS_GOOD:
            req.target_status = STATUS_GOOD;
            req.residual = under + (req.data_len - len);
            // The target had more to move than the data length: the host's data over-run.
            if (task_->residual_status == SCSI_RESIDUAL_OVERFLOW)
                req.host_status = srb::HS_DATA_OVERRUN;
            // A transfer that did not match its length, flagged or not, is the host's
            // over/under-run; the residual says what did not arrive.
            if (reads && (relay.overrun() || got != len - under)) {
                req.host_status = srb::HS_DATA_OVERRUN;
                req.residual = (len - got) + (req.data_len - len);
            }
            break;
        case SCSI_STATUS_CHECK_CONDITION: {
            req.target_status = STATUS_CHECK_CONDITION;
            // Unless the target reported a residual, nothing of a CHECK CONDITION counts as
            // transferred: tgtd, for one, sends stale data-in along with it. With one, no
            // more than arrived counts.
            req.residual = task_->residual_status == SCSI_RESIDUAL_UNDERFLOW
                               ? std::max(under, len - std::min(got, len)) + (req.data_len - len)
                               : req.data_len;
            // task->datain holds the response's data segment: sense length (2 bytes), sense.
            const scsi_data& d = task_->datain;
            if (d.data && d.size >= 2) {
                size_t n = get_be16(d.data);
                n = std::min({n, size_t(d.size - 2), sizeof req.sense});
                std::memcpy(req.sense, d.data + 2, n);
                req.sense_len = static_cast<uint8_t>(n);
            }
            break;
        }
        // The other statuses of a SCSI Response, as the target gave them; the session stays.
        case SCSI_STATUS_CONDITION_MET:
        case SCSI_STATUS_BUSY:
        case SCSI_STATUS_RESERVATION_CONFLICT:
        case SCSI_STATUS_TASK_SET_FULL:
        case SCSI_STATUS_ACA_ACTIVE:
        case SCSI_STATUS_TASK_ABORTED:
            req.target_status = static_cast<uint8_t>(status);
            req.residual = req.data_len;
            break;
        case SCSI_STATUS_TIMEOUT:
            fail_transport(req, COMMUNICATION_TIMEOUT, srb::HS_OK);
            cur_session_->lost = true;
            break;
        default:  // SCSI_STATUS_ERROR, SCSI_STATUS_CANCELLED: the connection failed under it
            fail_transport(req, COMMUNICATION_FAILURE, srb::HS_OK);
            cur_session_->lost = true;
            break;
    }
}

// Hands the answered request back, without the lock: the completion may post the next
// request at once. libiscsi is done with the buffer by now: the command completed, or its
// connection was torn down before we got here.
void IscsiBackend::finish(IoLock& io) {
    if (cur_session_) cur_session_->relay.forget();
    if (task_) scsi_free_scsi_task(task_);
    task_ = nullptr;
    cur_session_ = nullptr;
    answered_ = false;
    Job job = std::move(*cur_);
    cur_.reset();
    io.unlock();
    job.done(*job.req);
    io.lock();
}

void IscsiBackend::poll_sessions(IoLock& io) {
    std::array<pollfd, MAX_TARGETS + 1> fds{};
    std::array<Session*, MAX_TARGETS + 1> owner{};
    int n = 0;
    int timeout = -1;
    fds[n++] = {wake_fd_, POLLIN, 0};
    bool open = false;
    auto now = Steady::now();
    for (Session& s : sessions_) {
        if (!s.ctx) continue;
        open = true;
        // A lent connection comes back once no caller has waited on it for a tick: a request
        // whose caller stopped waiting (or never waited) still gets its answer.
        if (s.lent && !caller_waiting_ && now - caller_seen_ >= tick()) s.lent = false;
        if (s.lent) continue;
        int ev = iscsi_which_events(s.ctx);
        if (ev == 0) {
            timeout = RETRY_EVENTS_MS;
            continue;
        }
        owner[n] = &s;
        fds[n++] = {iscsi_get_fd(s.ctx), static_cast<short>(ev | POLLRDHUP), 0};
    }
    // With a session open the worker looks round at least every tick: a request that the
    // caller's thread put on the wire wakes nobody, and its pings start from here.
    if (open) {
        int t = static_cast<int>(tick().count());
        timeout = timeout < 0 ? t : std::min(timeout, t);
    }
    io.unlock();
    int r = poll(fds.data(), n, timeout);
    io.lock();
    if (r < 0) return;  // EINTR: look again
    if (fds[0].revents & POLLIN) drain_wake();
    for (int i = 1; i < n; ++i) {
        short rev = fds[i].revents;
        if (!rev) continue;
        Session& s = *owner[i];
        if (s.lent || !s.ctx) continue;  // lent while the worker slept: the caller reads it
        if (rev & POLLIN) s.last_heard = Steady::now();
        // The peer's close is final even when libiscsi has read the last bytes cleanly.
        if (s.relay.service(s.ctx, rev) < 0 || (rev & (POLLHUP | POLLERR | POLLRDHUP)))
            s.lost = true;
    }
}

// An outstanding request keeps its connection under watch: a ping when the line has been
// quiet, and the connection counts as lost when a ping goes unanswered.
void IscsiBackend::check_pings() {
    if (!cur_ || answered_ || !cur_session_ || !cur_session_->ctx || cur_session_->lost) return;
    Session& s = *cur_session_;
    auto now = Steady::now();
    if (s.ping_out) {
        if (now - s.ping_sent >= milliseconds(timeouts_.nop_timeout_ms)) {
            answered_ = true;
            fail_transport(*cur_->req, COMMUNICATION_TIMEOUT, srb::HS_OK);
            s.lost = true;
        }
    } else if (now - s.last_heard >= milliseconds(timeouts_.nop_interval_ms)) {
        if (iscsi_nop_out_async(s.ctx, on_ping, nullptr, 0, &s) == 0) {
            s.ping_out = true;
            s.ping_sent = now;
            // Written now: a lent connection is not in the worker's poll.
            if (iscsi_service(s.ctx, POLLOUT) < 0) s.lost = true;
        } else {
            s.lost = true;
        }
    }
}

void IscsiBackend::drop_lost_sessions() {
    for (Session& s : sessions_) {
        if (!s.lost) continue;
        destroy(s);
        stale_ = true;
    }
}

// Tears a session down. libiscsi cancels what is in flight on it (command_done sees
// SCSI_STATUS_CANCELLED); a request it did not report fails here.
void IscsiBackend::destroy(Session& s) {
    if (s.ctx) iscsi_destroy_context(s.ctx);
    s.relay.detach();
    s.ctx = nullptr;
    s.lost = false;
    s.lent = false;
    s.ping_out = false;
    if (cur_ && !answered_ && cur_session_ == &s) {
        answered_ = true;
        fail_transport(*cur_->req, COMMUNICATION_FAILURE, srb::HS_OK);
    }
}

// Logs out what is idle (all sessions within one short wait), tears everything down and
// hands back what is left as aborted.
void IscsiBackend::shutdown(IoLock& io) {
    auto deadline = Steady::now() + milliseconds(LOGOUT_MS);
    for (Session& s : sessions_) {
        if (!s.ctx) continue;
        bool busy = cur_ && !answered_ && cur_session_ == &s;
        Step st;
        if (!busy && iscsi_logout_async(s.ctx, on_step, &st) == 0)
            pump(s.ctx, st.state, deadline, false, &s.relay);
        destroy(s);
    }
    if (cur_) {
        cur_->req->outcome = Outcome::Aborted;
        finish(io);
    }
    for (;;) {
        std::optional<Job> j;
        {
            std::lock_guard lk(mu_);
            if (queue_.empty()) break;
            j = std::move(queue_.front());
            queue_.pop_front();
        }
        j->req->outcome = Outcome::Aborted;
        io.unlock();
        j->done(*j->req);
        io.lock();
    }
}

iscsi_context* IscsiBackend::new_context(iscsi_session_type type, const char* target) {
    iscsi_context* ctx = iscsi_create_context(ISCSI_INITIATOR_NAME);
    if (!ctx) return nullptr;
    iscsi_set_session_type(ctx, type);
    if (target) iscsi_set_targetname(ctx, target);
    if (!user_.empty()) iscsi_set_initiator_username_pwd(ctx, user_.c_str(), pwd_.c_str());
    // A lost connection fails what was on it, and the next request logs in afresh: a
    // command silently replayed on a new connection could move a tape twice.
    iscsi_set_noautoreconnect(ctx, 1);
    // The relay reads PDU headers of 48 bytes: no digest after them. (libiscsi would offer
    // None first anyway; a target that insists on CRC32C refuses the login.)
    if (type == ISCSI_SESSION_NORMAL) iscsi_set_header_digest(ctx, ISCSI_HEADER_DIGEST_NONE);
    return ctx;
}

// Runs one context's I/O until the step's state is set or the deadline passes.
Wait IscsiBackend::pump(iscsi_context* ctx, const int& state, Steady::time_point deadline,
                        bool stoppable, PduRelay* relay) {
    socket_why_.clear();
    while (state == 0) {
        if (stoppable && stopping()) return Wait::Stopped;
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Steady::now()).count();
        if (left <= 0) return Wait::TimedOut;
        int ev = iscsi_which_events(ctx);
        pollfd fds[2] = {{wake_fd_, POLLIN, 0},
                         {iscsi_get_fd(ctx), static_cast<short>(ev | POLLRDHUP), 0}};
        int n = ev ? 2 : 1;
        int ms = static_cast<int>(ev ? left : std::min<long long>(left, RETRY_EVENTS_MS));
        if (poll(fds, n, ms) < 0) {
            if (errno == EINTR) continue;
            return Wait::Failed;
        }
        // A wake here is a stop or a new request; the main loop looks at the queue anyway.
        if (fds[0].revents & POLLIN) drain_wake();
        short rev = n == 2 ? fds[1].revents : 0;
        // libiscsi's own words for these speak of reconnecting: keep what really happened.
        int err = 0;
        socklen_t len = sizeof err;
        if (rev & POLLERR) getsockopt(iscsi_get_fd(ctx), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err && err != ECONNRESET && err != EPIPE)
            socket_why_ = std::strerror(err);
        else if (rev & (POLLERR | POLLHUP | POLLRDHUP))
            socket_why_ = "the portal closed the connection";
        if (rev && (relay ? relay->service(ctx, rev) : iscsi_service(ctx, rev)) < 0 && state == 0)
            return Wait::Failed;
        iscsi_service(ctx, 0);  // lets libiscsi expire its own PDU time-outs
    }
    return state > 0 ? Wait::Done : Wait::Failed;
}

// The step outlives the context: libiscsi may call back into it while tearing down.
Wait IscsiBackend::connect_and_login(iscsi_context* ctx, Step& st, Steady::time_point deadline) {
    // Our deadline ends the wait; libiscsi's own PDU time-out (whole seconds, and reported
    // as a plain failure) is only the backstop behind it.
    iscsi_set_timeout(ctx, timeouts_.login_ms / 1000 + 2);
    // LUN -1: no TEST UNIT READY at login, so the unit attentions reach the program.
    if (iscsi_full_connect_async(ctx, portal_.portal.c_str(), -1, on_step, &st) != 0)
        return Wait::Failed;
    Wait w = pump(ctx, st.state, deadline, true);
    iscsi_set_timeout(ctx, 0);  // commands are bounded by the pings, not by a clock
    return w;
}

Wait IscsiBackend::login(Session& s) {
    iscsi_context* ctx = new_context(ISCSI_SESSION_NORMAL, s.name.c_str());
    if (!ctx) return Wait::Failed;
    Step st;
    Wait w = connect_and_login(ctx, st, Steady::now() + milliseconds(timeouts_.login_ms));
    // The login is done and nothing is outstanding: libiscsi stopped reading at a PDU's end.
    if (w == Wait::Done && !s.relay.attach(iscsi_get_fd(ctx))) w = Wait::Failed;
    if (w != Wait::Done) {
        failed(w, ctx, "login", s.name);
        iscsi_destroy_context(ctx);
        stale_ = true;
        return w;
    }
    s.ctx = ctx;
    s.lost = false;
    s.ping_out = false;
    s.last_heard = Steady::now();
    return Wait::Done;
}

bool IscsiBackend::portal_dead() {
    std::lock_guard lk(mu_);
    return dead_;
}

// A login or discovery that failed: within a scan its time-out makes the portal dead for the
// rest of it, and its reason (libiscsi's, never with the password) is the scan's notice, the
// target's name last so that a cut line keeps the reason.
void IscsiBackend::failed(Wait w, iscsi_context* ctx, const std::string& what,
                          const std::string& target) {
    if (w == Wait::Stopped) return;
    std::string why;
    // A login the target refused (CHAP, among others) is its answer, whatever the socket
    // did after it: the target closes the connection once it has said no.
    const char* e = ctx ? iscsi_get_error(ctx) : nullptr;
    constexpr std::string_view REFUSED = "Failed to log in to target. Status: ";
    if (w == Wait::Failed && e && std::string_view(e).starts_with(REFUSED)) {
        why = std::string(e + REFUSED.size());
        why.erase(std::min(why.find('('), why.size()));  // libiscsi's number of the class
        why = "refused, " + why;
    } else if (w == Wait::Failed && !socket_why_.empty()) {
        why = std::exchange(socket_why_, {});
    } else if (w == Wait::TimedOut) {
        char t[48];
        std::snprintf(t, sizeof t, "no answer in %g s", timeouts_.login_ms / 1000.0);
        why = t;
    } else {
        why = e && *e ? e : "the connection failed";
        for (size_t at; !pwd_.empty() && (at = why.find(pwd_)) != std::string::npos;)
            why.replace(at, pwd_.size(), "***");
        std::replace_if(
            why.begin(), why.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    }
    std::lock_guard lk(mu_);
    if (!scanning_) return;
    if (w == Wait::TimedOut) dead_ = true;
    if (notice_.empty()) {
        notice_ = "iSCSI " + portal_.portal + ": " + what + " failed: " + why;
        if (!target.empty()) notice_ += " (" + target + ")";
    }
}

// SendTargets on a discovery session; the target list in name order gives the ids.
Wait IscsiBackend::discover() {
    iscsi_context* ctx = new_context(ISCSI_SESSION_DISCOVERY, nullptr);
    if (!ctx) return Wait::Failed;
    auto deadline = Steady::now() + milliseconds(timeouts_.login_ms);
    Step login, st, out;
    Wait w = connect_and_login(ctx, login, deadline);
    if (w == Wait::Done) {
        w = iscsi_discovery_async(ctx, on_discovery, &st) == 0 ? pump(ctx, st.state, deadline, true)
                                                               : Wait::Failed;
    }
    if (w == Wait::Done) {
        if (iscsi_logout_async(ctx, on_step, &out) == 0)
            pump(ctx, out.state, Steady::now() + milliseconds(LOGOUT_MS), true);
    } else {
        failed(w, ctx, "discovery");
    }
    iscsi_destroy_context(ctx);
    if (w != Wait::Done) {
        stale_ = true;
        return w;
    }
    std::sort(st.names.begin(), st.names.end());
    st.names.erase(std::unique(st.names.begin(), st.names.end()), st.names.end());
    if (st.names.size() > MAX_TARGETS) st.names.resize(MAX_TARGETS);
    names_ = std::move(st.names);
    for (size_t id = 0; id < sessions_.size(); ++id) {
        Session& s = sessions_[id];
        const std::string& name = id < names_.size() ? names_[id] : std::string();
        if (s.name == name) continue;
        destroy(s);  // that id now names another target, or none
        s.name = name;
    }
    discovered_ = true;
    stale_ = false;
    return Wait::Done;
}

bool is_numeric_host(const std::string& h) {
    in_addr a4;
    return h.find(':') != std::string::npos || inet_pton(AF_INET, h.c_str(), &a4) == 1;
}

}  // namespace

bool parse_iscsi_url(const std::string& url, IscsiPortal& out, std::string& error) {
    // The caller names the setting it came from; the URL is not repeated (it may even hold
    // a password).
    auto bad = [&](const char* why) {
        error = std::string(why) + " (expected iscsi://host[:port])";
        return false;
    };
    constexpr std::string_view scheme = "iscsi://";
    if (url.size() < scheme.size() ||
        !std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        }))
        return bad("not an iSCSI portal");
    std::string_view rest = std::string_view(url).substr(scheme.size());
    if (rest.find('@') != std::string_view::npos)
        return bad("credentials belong in QV_ISCSI_USER and QV_ISCSI_PASSWORD");
    if (rest.find('/') != std::string_view::npos) return bad("a portal names no target or LUN");
    std::string_view host, port;
    bool v6 = false;
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string_view::npos) return bad("missing ] after the IPv6 address");
        host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        std::string addr(host.substr(0, host.find('%')));  // a zone (%eth0) may follow
        in6_addr a6;
        if (inet_pton(AF_INET6, addr.c_str(), &a6) != 1) return bad("not an IPv6 address");
        if (!rest.empty() && rest[0] != ':') return bad("unexpected text after the address");
        if (!rest.empty()) port = rest.substr(1);
        v6 = true;
        if (!rest.empty() && port.empty()) return bad("empty port");
    } else {
        size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = rest.substr(colon + 1);
            if (port.find(':') != std::string_view::npos)
                return bad("an IPv6 address goes in brackets");
            if (port.empty()) return bad("empty port");
        }
        if (host.empty()) return bad("no host");
        for (char c : host)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
                return bad("not a host name or address");
    }
    uint32_t p = 3260;
    if (!port.empty()) {
        if (port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return bad("the port is not a number");
        p = static_cast<uint32_t>(std::atoi(std::string(port).c_str()));
        if (p < 1 || p > 65535) return bad("the port is not 1-65535");
    }
    out.host = std::string(host);
    out.port = static_cast<uint16_t>(p);
    out.portal = (v6 ? "[" + out.host + "]" : out.host) + ":" + std::to_string(p);
    return true;
}

void iscsi_adapter_id(const IscsiPortal& p, char out[17]) {
    std::string id = "iSCSI ";
    const size_t room = 16 - id.size();
    const std::string& h = p.host;
    if (h.size() <= room) {
        id += h;
    } else if (is_numeric_host(h)) {
        // The longest tail of whole groups that fits: 192.168.100.200 -> 100.200.
        auto sep = [](char c) { return c == '.' || c == ':'; };
        for (size_t i = 1; i < h.size(); ++i) {
            if (sep(h[i - 1]) && !sep(h[i]) && h.size() - i <= room) {
                id += h.substr(i);
                break;
            }
        }
    } else {
        id += h.substr(0, room);
    }
    id.resize(16, ' ');
    std::memcpy(out, id.data(), 16);
    out[16] = '\0';
}

std::unique_ptr<Backend> make_iscsi_backend(const std::string& url, std::string& error,
                                            const IscsiTimeouts& timeouts) {
    IscsiPortal portal;
    if (!parse_iscsi_url(url, portal, error)) return nullptr;
    const char* user = std::getenv("QV_ISCSI_USER");
    const char* pwd = std::getenv("QV_ISCSI_PASSWORD");
    if (user && *user && !pwd) {
        error = "QV_ISCSI_USER is set but QV_ISCSI_PASSWORD is not";
        return nullptr;
    }
    if (pwd && *pwd && !(user && *user)) {
        error = "QV_ISCSI_PASSWORD is set but QV_ISCSI_USER is not";
        return nullptr;
    }
    auto b = std::make_unique<IscsiBackend>(std::move(portal), timeouts, user ? user : "",
                                            user && *user ? pwd : "");
    error.clear();
    return b;
}

std::unique_ptr<Backend> make_iscsi_backend(const std::string& url, std::string& error) {
    return make_iscsi_backend(url, error, IscsiTimeouts{});
}

}  // namespace plat::aspi
