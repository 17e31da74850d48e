// The reading pool: batches of files from the walk, read by the ring or
// plainly, pre-scanned, and parsed only when they may hold something.
#include "calendar/ical/reader.h"

#include <fcntl.h>
#include <sched.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#if CALPEEK_HAVE_LIBURING
#include <liburing.h>
#endif

#include "calendar/ical/files.h"
#include "calendar/ical/prescan.h"

namespace calpeek::ical {

namespace {

// Files handed to a reader at a time.
constexpr std::size_t kBatchFiles = 16;
// One more thread for each this many files queued: below it, threads cost
// more than they save.
constexpr std::uint64_t kFilesPerThread = 32;
// When this many batches wait for readers, the walk reads one itself rather
// than queue more: the queue's memory stays bounded where cores are few.
constexpr std::size_t kMaxWaitingBatches = 64;
// Larger files are left unread rather than held whole in memory.
constexpr off_t kMaxFileBytes = 256 << 20;

struct Batch {
  std::vector<std::uint32_t> calendars;
  std::vector<std::uint64_t> files;
  std::vector<DirectoryRef> directories;
  std::vector<std::uint32_t> nameStarts;
  std::string names;  // NUL after each

  std::size_t size() const { return files.size(); }
  int directory(std::size_t i) const { return directories[i] ? directories[i]->fd : AT_FDCWD; }
  const char* name(std::size_t i) const { return names.data() + nameStarts[i]; }
  std::string path(std::size_t i) const {
    return directories[i] ? directories[i]->path + "/" + name(i) : std::string(name(i));
  }
  void add(std::uint32_t calendar, std::uint64_t file, const DirectoryRef& directory, std::string_view name) {
    calendars.push_back(calendar);
    files.push_back(file);
    directories.push_back(directory);
    nameStarts.push_back(static_cast<std::uint32_t>(names.size()));
    names.append(name).push_back('\0');
  }
};

unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

std::uint64_t uidHash(std::string_view uid) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : uid) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

namespace {

// One thread's reading: its ring (if any), buffers, and what it found.
class Worker {
 public:
  Worker(const Window& window, bool ioUring, bool notes, Engine engine)
      : window_(window), keepNotes_(notes), engine_(engine) {
#if CALPEEK_HAVE_LIBURING
    if (ioUring) setUpRing();
#else
    (void)ioUring;
#endif
  }
  ~Worker() {
#if CALPEEK_HAVE_LIBURING
    if (ring_) io_uring_queue_exit(&*ring_);
#endif
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void read(const Batch& batch) {
#if CALPEEK_HAVE_LIBURING
    if (ring_) return readByRing(batch);
#endif
    for (std::size_t i = 0; i < batch.size(); ++i) readPlainly(batch, i);
  }

  std::vector<FileResult> results;
  std::vector<UidSighting> uids;

 private:
  void readPlainly(const Batch& batch, std::size_t i) {
    switch (readFileAt(batch.directory(i), batch.name(i), kMaxFileBytes, text_)) {
      case ReadStatus::ok:
        return process(batch, i, text_.c_str(), text_.size());
      case ReadStatus::cannotOpen:
        return unread(batch, i, Reason::unreadableFile, std::strerror(errno));
      case ReadStatus::tooLarge:
        return unread(batch, i, Reason::tooLarge, "");
      case ReadStatus::notAFile:
        return;  // no longer the file the walk found
    }
  }

  void unread(const Batch& batch, std::size_t i, Reason reason, std::string detail) {
    if (!keepNotes_) return;
    FileResult result{batch.calendars[i], batch.path(i), {}};
    result.contents.notes.add(reason, std::move(detail));
    results.push_back(std::move(result));
  }

  void process(const Batch& batch, std::size_t i, const char* text, std::size_t size) {
    const std::uint64_t file = batch.files[i];
    const Prescan scan = prescan(std::string_view(text, size), window_);
    if (scan.skip) {
      for (const auto& uid : scan.uids) uids.push_back({uidHash(uid), file});
      return;
    }
    FileContents contents = readCalendarText(text, window_, engine_);
    for (const auto& uid : contents.uids) uids.push_back({uidHash(uid), file});
    contents.uids.clear();
    if (!contents.occurrences.empty() || (keepNotes_ && !contents.notes.empty()))
      results.push_back({batch.calendars[i], batch.path(i), std::move(contents)});
  }

#if CALPEEK_HAVE_LIBURING
  // Files up to this size are read by the ring in one go; larger ones
  // again, plainly.
  static constexpr unsigned kRingReadBytes = 64 << 10;

  void setUpRing() {
    io_uring ring{};
    if (io_uring_queue_init(3 * kBatchFiles, &ring, 0) != 0) return;
    if (io_uring_register_files_sparse(&ring, kBatchFiles) != 0) {
      io_uring_queue_exit(&ring);
      return;
    }
    ring_ = ring;
    // Left uninitialised: only the pages a file fills ever become resident.
    buffers_.reset(new char[kBatchFiles * (kRingReadBytes + 1)]);
  }

  // Open, read and close each file, linked, all files of the batch in one
  // submission. The descriptors stay inside the ring, out of the process's
  // table, so no child could inherit them (and the ring refuses O_CLOEXEC).
  void readByRing(const Batch& batch) {
    io_uring* ring = &*ring_;
    const std::size_t n = batch.size();
    for (std::size_t i = 0; i < n; ++i) {
      io_uring_sqe* open = io_uring_get_sqe(ring);
      io_uring_prep_openat_direct(open, batch.directory(i), batch.name(i), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0,
                                  static_cast<unsigned>(i));
      open->flags |= IOSQE_IO_LINK;
      open->user_data = 3 * i;
      io_uring_sqe* read = io_uring_get_sqe(ring);
      io_uring_prep_read(read, static_cast<int>(i), buffer(i), kRingReadBytes, 0);
      read->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
      read->user_data = 3 * i + 1;
      io_uring_sqe* close = io_uring_get_sqe(ring);
      io_uring_prep_close_direct(close, static_cast<unsigned>(i));
      close->user_data = 3 * i + 2;
    }
    std::vector<int> got(n, -1);
    int submitted = io_uring_submit_and_wait(ring, static_cast<unsigned>(3 * n));
    std::size_t seen = 0;
    while (submitted >= 0 && seen < 3 * n) {
      io_uring_cqe* cqe = nullptr;
      if (io_uring_wait_cqe(ring, &cqe) != 0 || !cqe) break;
      if (cqe->user_data % 3 == 1) got[cqe->user_data / 3] = cqe->res;
      io_uring_cqe_seen(ring, cqe);
      ++seen;
    }
    if (submitted < 0 || seen < 3 * n) {
      // The ring failed us: read this batch, and everything after, plainly.
      io_uring_queue_exit(ring);
      ring_.reset();
      for (std::size_t i = 0; i < n; ++i) readPlainly(batch, i);
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (got[i] < 0) {  // not there, no right, not a file
        unread(batch, i, Reason::unreadableFile, std::strerror(-got[i]));
        continue;
      }
      if (static_cast<unsigned>(got[i]) >= kRingReadBytes) {
        readPlainly(batch, i);
        continue;
      }
      char* text = buffer(i);
      text[got[i]] = '\0';
      process(batch, i, text, static_cast<std::size_t>(got[i]));
    }
  }

  char* buffer(std::size_t i) { return buffers_.get() + i * (kRingReadBytes + 1); }

  std::optional<io_uring> ring_;
  std::unique_ptr<char[]> buffers_;
#endif

  const Window window_;
  const bool keepNotes_;
  const Engine engine_;
  std::string text_;
};

}  // namespace

struct Reader::Shared {
  Shared(const Window& w, const ReaderOptions& o)
      : window(w), options(o), maxThreads(o.threads ? o.threads : usableCores()) {}

  const Window window;
  const ReaderOptions options;
  const unsigned maxThreads;

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Batch> queue;
  bool done = false;

  // Main thread only.
  Batch filling;
  std::uint64_t queued = 0;
  std::vector<std::thread> threads;
  bool noMoreThreads = false;
  std::unique_ptr<Worker> own;  // the calling thread's, made when it first reads

  Worker& ownWorker() {
    // A ring pays for itself over a batch or more.
    if (!own)
      own = std::make_unique<Worker>(window, options.ioUring && queued > kBatchFiles, options.notes, options.engine);
    return *own;
  }

  std::mutex resultsMutex;
  std::vector<FileResult> results;
  std::vector<UidSighting> uids;

  // The number of batches now waiting.
  std::size_t push(Batch batch) {
    std::size_t waiting;
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(batch));
      waiting = queue.size();
    }
    ready.notify_one();
    return waiting;
  }

  bool tryNext(Batch& batch) {
    std::lock_guard lock(mutex);
    if (queue.empty()) return false;
    batch = std::move(queue.front());
    queue.pop_front();
    return true;
  }

  // The calling thread counts as one reader.
  void maybeStartThread() {
    if (noMoreThreads || threads.size() + 1 >= maxThreads || queued < kFilesPerThread * (threads.size() + 1))
      return;
    try {
      threads.emplace_back([this] { work(options.ioUring); });
    } catch (const std::system_error&) {
      noMoreThreads = true;  // this thread reads on alone, or with those it has
    }
  }

  bool next(Batch& batch) {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return !queue.empty() || done; });
    if (queue.empty()) return false;
    batch = std::move(queue.front());
    queue.pop_front();
    return true;
  }

  void work(bool ring);
  void collect(Worker& worker);
};

void Reader::Shared::work(bool ring) {
  Worker worker(window, ring, options.notes, options.engine);
  Batch batch;
  while (next(batch)) worker.read(batch);
  collect(worker);
}

void Reader::Shared::collect(Worker& worker) {
  std::lock_guard lock(resultsMutex);
  for (auto& r : worker.results) results.push_back(std::move(r));
  uids.insert(uids.end(), worker.uids.begin(), worker.uids.end());
  worker.results.clear();
  worker.uids.clear();
}

Reader::Reader(const Window& window, const ReaderOptions& options)
    : shared_(std::make_unique<Shared>(window, options)) {}

Reader::~Reader() {
  if (!shared_->done) finish();
}

void Reader::add(std::uint32_t calendar, const DirectoryRef& directory, std::string_view name) {
  Shared& s = *shared_;
  s.filling.add(calendar, s.queued++, directory, name);
  if (s.filling.size() < kBatchFiles) return;
  const std::size_t waiting = s.push(std::move(s.filling));
  s.filling = Batch();
  s.maybeStartThread();
  if (waiting <= kMaxWaitingBatches) return;
  Batch batch;
  if (s.tryNext(batch)) s.ownWorker().read(batch);
}

void Reader::finish() {
  Shared& s = *shared_;
  if (s.filling.size()) s.push(std::move(s.filling));
  s.filling = Batch();
  {
    std::lock_guard lock(s.mutex);
    s.done = true;
  }
  s.ready.notify_all();
  Worker& worker = s.ownWorker();
  Batch batch;
  while (s.next(batch)) worker.read(batch);
  s.collect(worker);
  for (auto& t : s.threads) t.join();
  s.threads.clear();
}

std::vector<FileResult>& Reader::results() { return shared_->results; }
std::vector<UidSighting>& Reader::uids() { return shared_->uids; }

}  // namespace calpeek::ical
