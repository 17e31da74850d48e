// Reading and parsing the files of one query on several threads, begun while
// the walk is still finding them: batched reads through io_uring where the
// kernel allows it, plain reads where not, and the calling thread alone when
// no thread can be had.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/ical/files.h"
#include "calendar/ical/ical_file.h"
#include "calendar/ical/notes.h"
#include "calendar/store.h"

namespace calpeek::ical {

struct ReaderOptions {
  bool ioUring = true;   // false: plain reads only
  unsigned threads = 0;  // 0: one per core this process may run on, as
                         // far as its descriptors and address space allow
  bool notes = false;    // keep what was left out or read with a fallback
  Engine engine = Engine::automatic;
  // What the listing keeps, for leaving out early what it cannot.
  std::optional<ListingHint> hint = std::nullopt;
};

// What one file gave that the answer needs: occurrences, or with notes on,
// notes.
struct FileResult {
  std::uint32_t calendar = 0;
  std::string path;
  FileContents contents;
  FileIdentity identity;     // zero when the file was not read
  std::uint64_t file = 0;    // its place in the order files were added
  std::uint32_t visit = 0;   // the walk's visit of its directory
};

// A UID's hash and the file it was found in: enough to tell UIDs held by
// several files without keeping every UID of every file. `file` is a hash of
// the file's identity, so that a file reached under two names is one file,
// as a UID's hash stands for the UID.
struct UidSighting {
  std::uint64_t hash;
  std::uint64_t file;
};

std::uint64_t uidHash(std::string_view uid);

class Reader {
 public:
  Reader(const Window& window, const ReaderOptions& options);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Queues one file of calendar `calendar`: `name` in `directory`, or
  // without one, the file's whole path; `visit` as the walk numbers it.
  void add(std::uint32_t calendar, const DirectoryRef& directory, std::string_view name, std::uint32_t visit = 0);
  // Short of descriptors: reads what is queued, lets the other readers go
  // with their rings and holds no more directories, so that every
  // descriptor but the caller's is free again; reads alone from then on.
  void relieve();
  // Reads what is left on this thread too, and waits for the others; then
  // reads, one at a time, the files put off for want of memory or
  // descriptors.
  void finish();

  // After finish: the files that hold occurrences, and every UID seen.
  std::vector<FileResult>& results();
  std::vector<UidSighting>& uids();
  // How many files read had more than one name (hard links).
  std::size_t filesWithSeveralNames() const;

 private:
  void readPutOffs();
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace calpeek::ical
