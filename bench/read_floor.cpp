// The floor for reading: walk a directory tree and read every .ics file whole,
// with as many threads as the process may run on, fed while the walk goes on
// (as calpeek reads), and nothing else. --uring reads in batches through
// io_uring (open, read, close linked), as calpeek does where it can.
#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// kBatch is the number of paths per queued batch and also the number of fixed-file slots. The ring
// gets three entries per path, one each for open, read and close. kRingRead is the per-file read
// buffer, 64 KiB.
constexpr std::size_t kBatch = 16;
constexpr unsigned kRingRead = 64 << 10;

// The walk fills queue under mutex. done is set only after the walk ends. Workers add to the
// atomic counters bytes and files.
std::mutex mutex;
std::condition_variable ready;
std::deque<std::vector<std::string>> queue;
bool done = false;
std::atomic<std::size_t> bytes{0}, files{0};

// Compares the suffix case-insensitively, and the name must be longer than ".ics" itself.
bool ics(const char* name) {
  const std::size_t n = std::strlen(name);
  return n > 4 && strcasecmp(name + n - 4, ".ics") == 0;
}

// Collects a directory's files first and descends into subdirectories only after closing it, so
// one directory handle is open at a time. Names starting with '.' are skipped. Entries whose
// d_type is neither DT_DIR nor DT_REG are neither entered nor read. One batch runs across
// directories; a full one is queued and one worker woken. The last partial batch is left for main
// to queue.
void walk(const std::string& path, std::vector<std::string>& batch) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return;
  std::vector<std::string> below;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    if (e->d_type == DT_DIR) below.push_back(path + "/" + e->d_name);
    if (e->d_type != DT_REG || !ics(e->d_name)) continue;
    batch.push_back(path + "/" + e->d_name);
    if (batch.size() == kBatch) {
      {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(batch));
      }
      ready.notify_one();
      // Puts the moved-from vector back into a known empty state before reuse.
      batch.clear();
    }
  }
  closedir(dir);
  for (const auto& b : below) walk(b, batch);
}

// Blocks until a batch is queued or the walk is done. It returns false only when both are true, so
// batches still queued after done are drained first.
bool next(std::vector<std::string>& batch) {
  std::unique_lock lock(mutex);
  ready.wait(lock, [] { return !queue.empty() || done; });
  if (queue.empty()) return false;
  batch = std::move(queue.front());
  queue.pop_front();
  return true;
}

// Reads the stat size with a single read. files counts every file that opened, but bytes grows
// only when read returned data.
void readPlainly(const std::string& path, std::string& buffer) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) == 0) {
    buffer.resize(static_cast<std::size_t>(st.st_size));
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n > 0) bytes += static_cast<std::size_t>(n);
  }
  close(fd);
  ++files;
}

void work(bool uring) {
  std::vector<std::string> batch;
  std::string buffer;
  io_uring ring{};
  // If the ring or its sparse table of kBatch fixed-file slots cannot be set up, every batch is
  // read plainly instead.
  const bool ringOk = uring && io_uring_queue_init(3 * kBatch, &ring, 0) == 0 &&
                      io_uring_register_files_sparse(&ring, kBatch) == 0;
  std::vector<char> buffers(ringOk ? kBatch * kRingRead : 0);
  while (next(batch)) {
    if (!ringOk) {
      for (const auto& path : batch) readPlainly(path, buffer);
      continue;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      io_uring_sqe* s = io_uring_get_sqe(&ring);
      // Path i opens into slot i. The link cancels the read and close if the open fails. The
      // read's hard link keeps the close running even when the read fails. user_data is 3 × i plus
      // 0 for open, 1 for read and 2 for close.
      io_uring_prep_openat_direct(s, AT_FDCWD, batch[i].c_str(), O_RDONLY, 0, static_cast<unsigned>(i));
      s->flags |= IOSQE_IO_LINK;
      s->user_data = 3 * i;
      s = io_uring_get_sqe(&ring);
      io_uring_prep_read(s, static_cast<int>(i), buffers.data() + i * kRingRead, kRingRead, 0);
      s->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
      s->user_data = 3 * i + 1;
      s = io_uring_get_sqe(&ring);
      io_uring_prep_close_direct(s, static_cast<unsigned>(i));
      s->user_data = 3 * i + 2;
    }
    // Submits the whole batch and waits until all 3 × n operations have completed.
    io_uring_submit_and_wait(&ring, static_cast<unsigned>(3 * batch.size()));
    std::vector<std::size_t> again;  // filled the buffer: read whole, plainly, as calpeek does
    for (std::size_t seen = 0; seen < 3 * batch.size(); ++seen) {
      io_uring_cqe* cqe = nullptr;
      if (io_uring_wait_cqe(&ring, &cqe) != 0) break;
      // Only read completions are counted. A read that fills the buffer may be cut short, so the
      // file is read again whole: a 70,000-byte file returns 65,536 bytes and is redone. Failed
      // reads are counted nowhere.
      if (cqe->user_data % 3 == 1 && cqe->res > 0) {
        if (static_cast<unsigned>(cqe->res) >= kRingRead) {
          again.push_back(cqe->user_data / 3);
        } else {
          bytes += static_cast<std::size_t>(cqe->res);
          ++files;
        }
      }
      io_uring_cqe_seen(&ring, cqe);
    }
    for (std::size_t i : again) readPlainly(batch[i], buffer);
  }
  if (ringOk) io_uring_queue_exit(&ring);
}

}  // namespace

int main(int argc, char** argv) {
  bool uring = false;
  const char* root = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--uring") == 0) uring = true;
    else root = argv[i];
  }
  if (!root) {
    std::fprintf(stderr, "usage: %s [--uring] DIR\n", argv[0]);
    return 2;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  // The thread count comes from the affinity mask, with at least one. Main is one of the workers,
  // so threads − 1 are started.
  const unsigned threads = std::max(1, CPU_COUNT(&set));
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work, uring);
  std::vector<std::string> batch;
  // The walk runs on the main thread while the started workers are already reading.
  walk(root, batch);
  {
    // Queuing the remainder and setting done under the lock means no waiting worker can miss
    // either. notify_all then wakes every one of them.
    std::lock_guard lock(mutex);
    if (!batch.empty()) queue.push_back(std::move(batch));
    done = true;
  }
  ready.notify_all();
  // Main joins the reading once the walk is over.
  work(uring);
  for (auto& t : pool) t.join();
  std::printf("%zu files, %zu bytes, %u threads%s\n", files.load(), bytes.load(), threads, uring ? ", io_uring" : "");
  return 0;
}
