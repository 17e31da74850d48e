// The reading pool: batches of files from the walk, read by the ring or
// plainly, pre-scanned, and parsed only when they may hold something.
#include "calendar/ical/reader.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_set>

#if CALPEEK_HAVE_LIBURING
#include <liburing.h>
#endif

#if defined(__SANITIZE_THREAD__)
#define CALPEEK_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CALPEEK_THREAD_SANITIZER 1
#endif
#endif
#if CALPEEK_THREAD_SANITIZER
#include <unicode/timezone.h>
#endif

#include "calendar/ical/files.h"
#include "calendar/ical/prescan.h"
#include "calendar/ical/process_room.h"
#include "calendar/ical/selection.h"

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
// How often a reader lets go of what the listing can no longer take, in files.
constexpr std::size_t kFilesBetweenLettingGo = 64;
// Larger files are left unread rather than held whole in memory.
constexpr off_t kMaxFileBytes = 256 << 20;

// Descriptors kept back from the readers: the walk's directory, a
// calendar's name and colour files, a zone file, standard error's stand-in.
constexpr std::size_t kKeptDescriptors = 8;
// A ring reader holds its ring open, and a file it reads plainly; the
// files it opens itself stay in the ring's own table.
constexpr std::size_t kRingDescriptors = 2;

// Under a limit on address space: each reader thread's stack, ring buffers
// and a parse of an ordinary file fit in kThreadRoom; the calling thread
// keeps kCallingThreadRoom for itself and what the answer gathers; each
// malloc arena beyond the first reserves 64 MiB, so one is allowed per
// kArenaRoom.
constexpr std::size_t kLimitedStack = 1 << 20;
constexpr std::size_t kThreadRoom = 12 << 20;
constexpr std::size_t kCallingThreadRoom = 24 << 20;
constexpr std::size_t kArenaRoom = 256 << 20;
constexpr std::size_t kArenaReserve = 64 << 20;
constexpr int kMaxArenas = 8;
// Under such a limit a file is parsed only once this many bytes per byte of
// its text, and at least kParseRoom, can be had: libical does not survive a
// failed allocation. Larger files are parsed one at a time.
constexpr std::size_t kLargeFileBytes = 1 << 20;
constexpr std::size_t kRoomPerTextByte = 16;
constexpr std::size_t kParseRoom = 4 << 20;
// A text buffer larger than this is let go once its file is read.
constexpr std::size_t kKeptTextBytes = 1 << 20;

struct Batch {
  std::vector<std::uint32_t> calendars;
  std::vector<std::uint64_t> files;
  std::vector<std::uint32_t> visits;
  std::vector<DirectoryRef> directories;
  std::vector<std::uint32_t> nameStarts;
  std::string names;  // NUL after each

  std::size_t size() const { return files.size(); }
  int directory(std::size_t i) const { return directories[i] ? directories[i]->fd : AT_FDCWD; }
  const char* name(std::size_t i) const { return names.data() + nameStarts[i]; }
  void add(std::uint32_t calendar, std::uint64_t file, std::uint32_t visit, const DirectoryRef& directory,
           std::string_view name) {
    calendars.push_back(calendar);
    files.push_back(file);
    visits.push_back(visit);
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

// How many threads read, and how, within what the process has left.
struct Plan {
  unsigned readers = 1;  // the calling thread included
  bool rings = false;
  std::size_t stackBytes = 0;  // 0: the system's default
  bool limited = false;        // by address space
};

Plan planFor(const ReaderOptions& options) {
  const ProcessRoom room = processRoom();
  Plan plan;
  unsigned readers = options.threads ? options.threads : usableCores();
  std::size_t descriptors = room.descriptors > kKeptDescriptors ? room.descriptors - kKeptDescriptors : 0;
  const std::size_t held = std::min<std::size_t>(descriptors / 4, kMaxHeldDirectories);
  setHeldDirectoryLimit(static_cast<long>(held));
  descriptors -= held;
  plan.rings = options.ioUring && descriptors >= kRingDescriptors * readers;
  const std::size_t fit = plan.rings ? descriptors / kRingDescriptors : descriptors;
  readers = static_cast<unsigned>(std::clamp<std::size_t>(fit, 1, readers));
  if (room.addressSpace) {
    plan.limited = true;
    const std::size_t left = *room.addressSpace;
    const int arenas = static_cast<int>(std::clamp<std::size_t>(left / kArenaRoom, 1, kMaxArenas));
    mallopt(M_ARENA_MAX, arenas);
    const std::size_t kept = kCallingThreadRoom + static_cast<std::size_t>(arenas - 1) * kArenaReserve;
    const std::size_t spare = left > kept ? left - kept : 0;
    readers = static_cast<unsigned>(std::clamp<std::size_t>(1 + spare / kThreadRoom, 1, readers));
    plan.rings = plan.rings && left > kept;
    plan.stackBytes = kLimitedStack;
  }
  plan.readers = readers;
  return plan;
}

// A file not looked at with fstat, known by its place in the walk's order
// alone: no other file is taken for it.
FileIdentity byPlaceOnly(std::uint64_t file) { return {~std::uint64_t{0}, file}; }

std::uint64_t hashOf(const FileIdentity& identity) {
  std::uint64_t h = identity.device * 0x9e3779b97f4a7c15ull ^ identity.inode;  // then splitmix64's finish
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

// A file that could not be read for want of memory or descriptors, to be
// read again once the other readers are done.
struct PutOff {
  std::uint32_t calendar;
  std::uint64_t file;
  std::uint32_t visit;
  DirectoryRef directory;
  std::string name;
  Reason reason;

  int at() const { return directory ? directory->fd : AT_FDCWD; }
  std::string path() const { return directory ? directory->path + "/" + name : name; }
};

class PutOffs {
 public:
  void add(PutOff file) {
    std::lock_guard lock(mutex_);
    files_.push_back(std::move(file));
  }
  std::vector<PutOff> take() {
    std::lock_guard lock(mutex_);
    return std::move(files_);
  }
  // Opened by their whole path from now on, so that their directories can
  // be closed.
  void letGoOfDirectories() {
    std::lock_guard lock(mutex_);
    for (auto& f : files_) letGo(f);
  }
  static void letGo(PutOff& f) {
    if (!f.directory) return;
    f.name = f.path();
    f.directory.reset();
  }

 private:
  std::mutex mutex_;
  std::vector<PutOff> files_;
};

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

// What a worker shares with the others.
struct Common {
  Window window;
  bool notes = false;
  Engine engine = Engine::automatic;
  bool limited = false;
  std::mutex largeFile;  // under a limit, one large file at a time
  PutOffs putOffs;
  QueryBudget budget;
  std::optional<ListingHint> hint;
};

// One file of a batch, or one put off, as a worker reads it.
struct FileRef {
  std::uint32_t calendar;
  std::uint64_t file;
  std::uint32_t visit;
  int directory;
  const char* name;
  const DirectoryRef* held;  // null for a file opened by its whole path

  std::string path() const { return held && *held ? (*held)->path + "/" + name : std::string(name); }

  static FileRef of(const Batch& batch, std::size_t i) {
    return {batch.calendars[i], batch.files[i], batch.visits[i], batch.directory(i), batch.name(i),
            &batch.directories[i]};
  }
  static FileRef of(const PutOff& f) {
    return {f.calendar, f.file, f.visit, f.at(), f.name.c_str(), &f.directory};
  }
};

// One thread's reading: its ring (if any), buffers, and what it found.
class Worker {
 public:
  // `lastChance`: nothing is put off any more; what cannot be read is noted.
  Worker(Common& common, bool ioUring, bool lastChance = false)
      : common_(common), lastChance_(lastChance), selection_(common.hint) {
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
    for (std::size_t i = 0; i < batch.size(); ++i) readPlainly(FileRef::of(batch, i));
  }

  void readPlainly(const FileRef& f) {
    struct stat st {};
    ReadStatus status;
    try {
      status = readFileAt(f.directory, f.name, kMaxFileBytes, text_, &st);
    } catch (const std::bad_alloc&) {
      text_ = std::string();
      return putOff(f, Reason::outOfMemory, "");
    }
    switch (status) {
      case ReadStatus::ok:
        process(f, text_.c_str(), text_.size(), &st);
        if (text_.capacity() > kKeptTextBytes) text_ = std::string();
        return;
      case ReadStatus::cannotOpen:
        if (lackOfDescriptors(errno)) return putOff(f, Reason::unreadableFile, std::strerror(errno));
        return unread(f, Reason::unreadableFile, std::strerror(errno));
      case ReadStatus::tooLarge:
        return unread(f, Reason::tooLarge, "");
      case ReadStatus::notAFile:
        return unread(f, Reason::notAFile, "");
    }
  }

  std::vector<FileResult> results;
  std::vector<UidSighting> uids;
  std::size_t severalNames = 0;  // files read with more than one name (hard links)

 private:
  void unread(const FileRef& f, Reason reason, std::string detail) {
    if (!common_.notes) return;
    try {
      FileResult result{f.calendar, f.path(), {}, {}, f.file, f.visit};
      result.contents.notes.add(reason, std::move(detail));
      results.push_back(std::move(result));
    } catch (const std::bad_alloc&) {
      // Not even the note fits.
    }
  }

  // What earlier files gave and the selection, having learnt since, can no
  // longer admit is let go of now rather than held to the end. A file's
  // entry stays, empty, for telling files read twice apart.
  void letGoOfWhatCannotBeListed() {
    if (!selection_.active() || ++filesSinceLettingGo_ < kFilesBetweenLettingGo) return;
    filesSinceLettingGo_ = 0;
    const Instant threshold = selection_.threshold();
    if (!(threshold < letGoAfter_)) return;
    letGoAfter_ = threshold;
    for (auto& r : results) {
      auto& occurrences = r.contents.occurrences;  // in order of start
      occurrences.erase(std::find_if(occurrences.begin(), occurrences.end(),
                                     [&](const Occurrence& o) { return o.start > threshold; }),
                        occurrences.end());
    }
  }

  // Read again, alone, once the others are done; or noted, when that was
  // the last chance.
  void putOff(const FileRef& f, Reason reason, std::string detail) {
    if (lastChance_) return unread(f, reason, std::move(detail));
    try {
      common_.putOffs.add({f.calendar, f.file, f.visit, f.held ? *f.held : DirectoryRef(), f.name, reason});
    } catch (const std::bad_alloc&) {
      unread(f, reason, "");
    }
  }

  // `opened`: what fstat said of the file read, if it was asked.
  void process(const FileRef& f, const char* text, std::size_t size, const struct stat* opened) {
    // A download or sync cut short at the start leaves nothing, which is not
    // iCalendar gone wrong.
    if (std::string_view(text, size).find_first_not_of(" \t\r\n") == std::string_view::npos)
      return unread(f, Reason::empty, "");
    const std::size_t keptResults = results.size();
    const std::size_t keptUids = uids.size();
    try {
      const Prescan scan = prescan(std::string_view(text, size), common_.window);
      if (scan.skip) {
        const FileIdentity identity = opened ? identityOf(*opened) : byPlaceOnly(f.file);
        for (const auto& uid : scan.uids) uids.push_back({uidHash(uid), hashOf(identity)});
        return;
      }
      // Told apart from the files it could share a name with, once it is
      // worth a parse.
      struct stat named {};
      if (!opened && fstatat(f.directory, f.name, &named, 0) == 0) opened = &named;
      const FileIdentity identity = opened ? identityOf(*opened) : byPlaceOnly(f.file);
      if (opened && opened->st_nlink > 1) ++severalNames;
      std::unique_lock<std::mutex> alone;
      if (common_.limited) {
        if (size > kLargeFileBytes) alone = std::unique_lock(common_.largeFile);
        if (!addressSpaceFor(std::max(kParseRoom, kRoomPerTextByte * size)))
          return putOff(f, Reason::outOfMemory, "");
      }
      Budget budget(size, common_.budget);
      // A file counts towards what the listing has enough of once per
      // thread: read twice under two names, it is listed once.
      selection_.beginFile(opened && selection_.active() && countedFiles_.insert(hashOf(identity)).second);
      FileContents contents = readCalendarText(text, common_.window, budget, common_.engine, &selection_);
      // What a budget left out may have been counted in its place.
      selection_.endFile(!budget.refused());
      for (const auto& uid : contents.uids) uids.push_back({uidHash(uid), hashOf(identity)});
      contents.uids.clear();
      if (!contents.occurrences.empty() || (common_.notes && !contents.notes.empty()))
        results.push_back({f.calendar, f.path(), std::move(contents), identity, f.file, f.visit});
      letGoOfWhatCannotBeListed();
    } catch (const std::bad_alloc&) {
      selection_.endFile(false);
      results.resize(keptResults);
      uids.resize(keptUids);
      putOff(f, Reason::outOfMemory, "");
    }
  }

#if CALPEEK_HAVE_LIBURING
  // Files up to this size are read by the ring in one go; larger ones
  // again, plainly.
  static constexpr std::size_t kRingReadBytes = 16 << 10;

  void setUpRing() {
    io_uring ring{};
    if (io_uring_queue_init(2 * kBatchFiles, &ring, 0) != 0) return;
    if (io_uring_register_files_sparse(&ring, kBatchFiles) != 0) {
      io_uring_queue_exit(&ring);
      return;
    }
    // Left uninitialised: only the pages a file fills ever become resident.
    buffers_.reset(new (std::nothrow) char[kBatchFiles * (kRingReadBytes + 1)]);
    if (!buffers_) {
      io_uring_queue_exit(&ring);
      return;
    }
    ring_ = ring;
    // One request cancels every poll still waiting where the kernel (5.19
    // and later) knows how; else one each.
    io_uring_sqe* cancel = io_uring_get_sqe(&*ring_);
    io_uring_prep_cancel64(cancel, 0, IORING_ASYNC_CANCEL_ANY | IORING_ASYNC_CANCEL_ALL);
    int answer = -EINVAL;
    if (!complete(1, [&](std::uint64_t, int res) { answer = res; })) {
      dropRing();
      return;
    }
    cancelsAll_ = answer != -EINVAL;
  }

  // Waits for `n` completions, handing each to `seen`; false when the ring
  // failed us.
  template <typename Seen>
  bool complete(unsigned n, Seen seen) {
    io_uring* ring = &*ring_;
    if (io_uring_submit_and_wait(ring, n) < 0) return false;
    for (unsigned done = 0; done < n; ++done) {
      io_uring_cqe* cqe = nullptr;
      if (io_uring_wait_cqe(ring, &cqe) != 0 || !cqe) return false;
      seen(cqe->user_data, cqe->res);
      io_uring_cqe_seen(ring, cqe);
    }
    return true;
  }

  void dropRing() {
    io_uring_queue_exit(&*ring_);
    ring_.reset();
  }

  // Three submissions a batch. Every file is opened into the ring's own
  // table; then each is polled, and the polls still waiting cancelled right
  // away: a regular file is always ready both ways. Then those files are
  // read, up to a buffer, and every file closed. Anything else (a pipe, a
  // terminal: what could keep a read waiting) is read plainly, where it is
  // looked at first and refused unless it is a regular file, so nothing
  // waits on it. The descriptors stay inside the ring, out of the process's
  // table, so no child could inherit them (and the ring refuses O_CLOEXEC).
  void readByRing(const Batch& batch) {
    const std::size_t n = batch.size();
    for (std::size_t i = 0; i < n; ++i) {
      io_uring_sqe* open = io_uring_get_sqe(&*ring_);
      io_uring_prep_openat_direct(open, batch.directory(i), batch.name(i), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0,
                                  static_cast<unsigned>(i));
      open->user_data = i;
    }
    std::array<int, kBatchFiles> opened;
    opened.fill(-EIO);
    if (!complete(static_cast<unsigned>(n), [&](std::uint64_t i, int res) { opened[i] = res; })) {
      dropRing();
      for (std::size_t i = 0; i < n; ++i) readPlainly(FileRef::of(batch, i));
      return;
    }
    unsigned submitted = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (opened[i] < 0) continue;
      io_uring_sqe* poll = io_uring_get_sqe(&*ring_);
      io_uring_prep_poll_add(poll, static_cast<int>(i), POLLIN | POLLOUT);
      poll->flags |= IOSQE_FIXED_FILE;
      poll->user_data = i;
      ++submitted;
      if (cancelsAll_) continue;
      io_uring_sqe* cancel = io_uring_get_sqe(&*ring_);
      io_uring_prep_cancel64(cancel, i, 0);
      cancel->user_data = n + i;
      ++submitted;
    }
    if (cancelsAll_ && submitted) {
      io_uring_sqe* cancel = io_uring_get_sqe(&*ring_);
      io_uring_prep_cancel64(cancel, 0, IORING_ASYNC_CANCEL_ANY | IORING_ASYNC_CANCEL_ALL);
      cancel->user_data = 2 * n;
      ++submitted;
    }
    std::array<int, kBatchFiles> ready;
    ready.fill(-ECANCELED);
    bool ringWorks = complete(submitted, [&](std::uint64_t id, int res) {
      if (id < n) ready[id] = res;
    });
    submitted = 0;
    for (std::size_t i = 0; ringWorks && i < n; ++i) {
      if (opened[i] < 0) continue;
      if (ready[i] == (POLLIN | POLLOUT)) {
        io_uring_sqe* read = io_uring_get_sqe(&*ring_);
        io_uring_prep_read(read, static_cast<int>(i), buffer(i), kRingReadBytes, 0);
        read->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
        read->user_data = i;
        ++submitted;
      }
      io_uring_sqe* close = io_uring_get_sqe(&*ring_);
      io_uring_prep_close_direct(close, static_cast<unsigned>(i));
      close->user_data = n + i;
      ++submitted;
    }
    std::array<int, kBatchFiles> got;
    got.fill(-1);
    ringWorks = ringWorks && complete(submitted, [&](std::uint64_t id, int res) {
                  if (id < n) got[id] = res;
                });
    if (!ringWorks) dropRing();  // its table, and every file in it, goes with it
    for (std::size_t i = 0; i < n; ++i) {
      const FileRef f = FileRef::of(batch, i);
      if (opened[i] >= 0) {
        // Not seen to be a regular file, larger than the buffer, or a read
        // that failed: again, plainly.
        if (got[i] < 0 || static_cast<std::size_t>(got[i]) >= kRingReadBytes) {
          readPlainly(f);
        } else {
          char* text = buffer(i);
          text[got[i]] = '\0';
          process(f, text, static_cast<std::size_t>(got[i]), nullptr);
        }
      } else if (lackOfDescriptors(-opened[i])) {
        putOff(f, Reason::unreadableFile, std::strerror(-opened[i]));
      } else {
        unread(f, Reason::unreadableFile, std::strerror(-opened[i]));
      }
    }
  }

  char* buffer(std::size_t i) { return buffers_.get() + i * (kRingReadBytes + 1); }

  std::optional<io_uring> ring_;
  bool cancelsAll_ = false;
  std::unique_ptr<char[]> buffers_;
#endif

  Common& common_;
  const bool lastChance_;
  std::string text_;
  Selection selection_;
  std::unordered_set<std::uint64_t> countedFiles_;
  std::size_t filesSinceLettingGo_ = 0;
  Instant letGoAfter_ = std::numeric_limits<Instant>::infinity();
};

}  // namespace

struct Reader::Shared {
  Shared(const Window& w, const ReaderOptions& o) : options(o), plan(planFor(o)) {
    common.window = w;
    common.notes = o.notes;
    common.hint = o.hint;
    common.engine = o.engine;
    common.limited = plan.limited;
#if CALPEEK_THREAD_SANITIZER
    // ICU, not built for ThreadSanitizer, sets up its fixed zones once in a
    // way it cannot see, and the first readers to use them look like a
    // race: they are set up here, before any reader starts.
    icu::TimeZone::getUnknown();
#endif
  }

  const ReaderOptions options;
  const Plan plan;
  Common common;

  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable idle;
  std::deque<Batch> queue;
  std::size_t busy = 0;  // batches the other threads are reading
  bool done = false;

  // Main thread only.
  Batch filling;
  std::uint64_t queued = 0;
  std::vector<pthread_t> threads;
  bool noMoreThreads = false;
  bool plainOnly = false;       // short of descriptors: no ring any more
  std::unique_ptr<Worker> own;  // the calling thread's, made when it first reads

  Worker& ownWorker() {
    // A ring pays for itself over a batch or more.
    if (!own) own = std::make_unique<Worker>(common, plan.rings && !plainOnly && queued > kBatchFiles);
    return *own;
  }

  std::mutex resultsMutex;
  std::vector<FileResult> results;
  std::vector<UidSighting> uids;
  std::size_t severalNames = 0;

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

  static void* run(void* shared) {
    static_cast<Shared*>(shared)->work();
    return nullptr;
  }

  // The calling thread counts as one reader.
  void maybeStartThread() {
    if (noMoreThreads || threads.size() + 1 >= plan.readers || queued < kFilesPerThread * (threads.size() + 1))
      return;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
      noMoreThreads = true;
      return;
    }
    if (plan.stackBytes) pthread_attr_setstacksize(&attributes, plan.stackBytes);
    pthread_t thread;
    try {
      threads.reserve(threads.size() + 1);
      if (pthread_create(&thread, &attributes, run, this) == 0) {
        threads.push_back(thread);
      } else {
        noMoreThreads = true;  // this thread reads on alone, or with those it has
      }
    } catch (const std::bad_alloc&) {
      noMoreThreads = true;
    }
    pthread_attr_destroy(&attributes);
  }

  bool next(Batch& batch) {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return !queue.empty() || done; });
    if (queue.empty()) return false;
    batch = std::move(queue.front());
    queue.pop_front();
    ++busy;
    return true;
  }

  void finished(Batch& batch) {
    batch = Batch();  // its directories go with it
    {
      std::lock_guard lock(mutex);
      --busy;
    }
    idle.notify_all();
  }

  // Reads batches until the queue is closed and empty.
  void readQueued(Worker& worker) {
    Batch batch;
    while (next(batch)) {
      worker.read(batch);
      finished(batch);
    }
  }

  // Queues what is being filled and lets readers stop once the queue is
  // empty.
  void closeQueue() {
    try {
      if (filling.size()) push(std::move(filling));
    } catch (const std::bad_alloc&) {
    }
    filling = Batch();
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    ready.notify_all();
  }

  void work();
  void collect(Worker& worker);
};

void Reader::Shared::work() {
  // A thread with no room for its ring reads plainly; one with no room at
  // all leaves the batches to the others.
  std::optional<Worker> worker;
  try {
    worker.emplace(common, plan.rings);
  } catch (const std::bad_alloc&) {
    return;
  }
  readQueued(*worker);
  collect(*worker);
}

void Reader::Shared::collect(Worker& worker) {
  std::lock_guard lock(resultsMutex);
  severalNames += worker.severalNames;
  worker.severalNames = 0;
  // What does not fit is lost, and no more.
  for (auto& r : worker.results) {
    try {
      results.push_back(std::move(r));
    } catch (const std::bad_alloc&) {
    }
  }
  try {
    uids.insert(uids.end(), worker.uids.begin(), worker.uids.end());
  } catch (const std::bad_alloc&) {
  }
  worker.results.clear();
  worker.uids.clear();
}

Reader::Reader(const Window& window, const ReaderOptions& options)
    : shared_(std::make_unique<Shared>(window, options)) {}

Reader::~Reader() {
  if (!shared_->done) finish();
}

void Reader::add(std::uint32_t calendar, const DirectoryRef& directory, std::string_view name, std::uint32_t visit) {
  Shared& s = *shared_;
  s.filling.add(calendar, s.queued++, visit, directory, name);
  if (s.filling.size() < kBatchFiles) return;
  const std::size_t waiting = s.push(std::move(s.filling));
  s.filling = Batch();
  s.maybeStartThread();
  if (waiting <= kMaxWaitingBatches) return;
  Batch batch;
  if (s.tryNext(batch)) s.ownWorker().read(batch);
}

void Reader::relieve() {
  Shared& s = *shared_;
  setHeldDirectoryLimit(0);
  // The other readers finish what is queued and go, with their rings; this
  // thread reads alone and plainly from now on.
  s.closeQueue();
  if (s.own) s.collect(*s.own);
  s.own.reset();
  s.plainOnly = true;
  try {
    s.readQueued(s.ownWorker());
  } catch (const std::bad_alloc&) {
  }
  for (pthread_t t : s.threads) pthread_join(t, nullptr);
  s.threads.clear();
  s.noMoreThreads = true;
  {
    std::lock_guard lock(s.mutex);
    s.done = false;
  }
  s.common.putOffs.letGoOfDirectories();
}

void Reader::finish() {
  Shared& s = *shared_;
  s.closeQueue();
  // Whatever fails here, the other threads are joined before anything they
  // use goes.
  try {
    Worker& worker = s.ownWorker();
    s.readQueued(worker);
    s.collect(worker);
  } catch (const std::bad_alloc&) {
  }
  s.own.reset();
  for (pthread_t t : s.threads) pthread_join(t, nullptr);
  s.threads.clear();
  try {
    readPutOffs();
  } catch (const std::bad_alloc&) {
  }
}

void Reader::readPutOffs() {
  Shared& s = *shared_;
  // What could not be read beside the others is read alone now, with every
  // other reader's ring, buffers and descriptors given back.
  std::vector<PutOff> later = s.common.putOffs.take();
  if (later.empty()) return;
  // Out of descriptors even so: the directories held for them are closed,
  // and their files opened by path.
  if (std::any_of(later.begin(), later.end(), [](const PutOff& f) { return f.reason == Reason::unreadableFile; }))
    for (auto& f : later) PutOffs::letGo(f);
  Worker alone(s.common, false, true);
  for (PutOff& f : later) {
    alone.readPlainly(FileRef::of(f));
    f.directory.reset();
  }
  s.collect(alone);
}

std::vector<FileResult>& Reader::results() { return shared_->results; }
std::size_t Reader::filesWithSeveralNames() const { return shared_->severalNames; }
std::vector<UidSighting>& Reader::uids() { return shared_->uids; }

}  // namespace calpeek::ical
