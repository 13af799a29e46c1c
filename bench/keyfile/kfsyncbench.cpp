// What a durable commit of the user store costs on this machine's disk, sync by sync,
// and whether issuing the two files' syncs at once would shorten it.
//
// The writes and syncs are those of one committed insert on Linux, at the system-call
// level, on an index and a data file in a scratch directory: the data file's dirty
// header and a new record at its end, the index's dirty header and a node rewritten in
// place; then, in order, the index's barrier (fdatasync), its clean header and its
// sync, the data file's barrier, its clean header and its sync.  "At once" keeps each
// file's own order (its data synced before its clean header is written) and runs the
// two barriers together, then the two headers' syncs together, on a second thread.
// The two forms alternate in slices of 50 commits; the figures are medians of the
// slices, microseconds per commit (and per sync for the ordered form).
//
//   kfsyncbench [N]     (N commits of each form, default 1000)
//
// Not a test.
#include "bench/support/bench_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int HEADER = 208, NODE = 355, RECORD = 394, NODES = 4, SLICE = 50;

double micros(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void die(const char *what) {
    std::perror(what);
    std::exit(1);
}

void put(int fd, size_t count, off_t at) {
    static const char bytes[512] = {};
    if (pwrite(fd, bytes, count, at) != ssize_t(count)) die("pwrite");
}

void sync(int fd) {
    if (fdatasync(fd) != 0) die("fdatasync");
}

// A second thread that syncs one descriptor when asked, so that "at once" pays no
// thread start per sync.
class Syncer {
public:
    Syncer() : thread_([this] { loop(); }) {}
    ~Syncer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void start(int fd) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fd_ = fd;
        }
        wake_.notify_one();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return fd_ < 0; });
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || fd_ >= 0; });
            if (stop_) return;
            int fd = fd_;
            lock.unlock();
            sync(fd);
            lock.lock();
            fd_ = -1;
            done_.notify_one();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    int fd_ = -1;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

int main(int argc, char **argv) {
    long n = 1000;
    if (argc > 2 || (argc == 2 && !benchsupport::parseCount(argv[1], SLICE, 1000000, &n))) {
        std::fprintf(stderr, "usage: kfsyncbench [N]  (N commits of each form, %d to 1000000; default 1000)\n", SLICE);
        return 2;
    }
    benchsupport::ScratchDir dir("kfsyncbench");
    std::string key = (dir.path() / "SYNC.KEY").string(), data = (dir.path() / "SYNC.DTA").string();
    int k = open(key.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    int d = open(data.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (k < 0 || d < 0) die("open");
    put(k, HEADER, 0);
    for (int i = 0; i < NODES; i++) put(k, NODE, HEADER + i * NODE);
    put(d, HEADER, 0);
    if (fsync(k) != 0 || fsync(d) != 0) die("fsync");

    Syncer other;
    long records = 0;
    enum { KEY_BARRIER, KEY_COMMIT, DATA_BARRIER, DATA_COMMIT, PARTS };
    std::vector<double> ordered, atOnce, parts[PARTS];
    for (long done = 0; done < n; done += SLICE) {
        for (int form = 0; form < 2; form++) {
            bool together = (form == 1) == ((done / SLICE) % 2 == 0);
            double total = 0, part[PARTS] = {};
            for (int c = 0; c < SLICE; c++) {
                put(d, HEADER, 0);
                put(d, RECORD, HEADER + off_t(records++) * RECORD);
                put(k, HEADER, 0);
                put(k, NODE, HEADER + off_t(records % NODES) * NODE);
                auto t0 = Clock::now();
                if (together) {
                    other.start(d);
                    sync(k);
                    other.wait();
                    put(k, HEADER, 0);
                    put(d, HEADER, 0);
                    other.start(d);
                    sync(k);
                    other.wait();
                    total += micros(t0, Clock::now());
                } else {
                    sync(k);
                    auto t1 = Clock::now();
                    put(k, HEADER, 0);
                    sync(k);
                    auto t2 = Clock::now();
                    sync(d);
                    auto t3 = Clock::now();
                    put(d, HEADER, 0);
                    sync(d);
                    auto t4 = Clock::now();
                    part[KEY_BARRIER] += micros(t0, t1);
                    part[KEY_COMMIT] += micros(t1, t2);
                    part[DATA_BARRIER] += micros(t2, t3);
                    part[DATA_COMMIT] += micros(t3, t4);
                    total += micros(t0, t4);
                }
            }
            (together ? atOnce : ordered).push_back(total / SLICE);
            if (!together)
                for (int p = 0; p < PARTS; p++) parts[p].push_back(part[p] / SLICE);
        }
    }
    close(k);
    close(d);
    std::printf("%ld commits of each form, microseconds per commit (medians of slices of %d)\n", n, SLICE);
    std::printf("  in order:  %7.0f  (index barrier %.0f, index header's sync %.0f, data barrier %.0f, data header's sync %.0f)\n",
                median(ordered), median(parts[KEY_BARRIER]), median(parts[KEY_COMMIT]), median(parts[DATA_BARRIER]),
                median(parts[DATA_COMMIT]));
    std::printf("  at once:   %7.0f  (both barriers together, then both headers' syncs)\n", median(atOnce));
    return 0;
}
