// The floor for one core: read every .ics file under a directory and hand it
// to libical's parser, one after the other, nothing more.
#include <libical/ical.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  std::error_code error;
  std::size_t files = 0, components = 0;
  std::string text;
  for (fs::recursive_directory_iterator it(argv[1], error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error) || it->path().extension() != ".ics") continue;
    std::ifstream in(it->path(), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (icalcomponent* root = icalparser_parse_string(text.c_str())) {
      components += static_cast<std::size_t>(icalcomponent_count_components(root, ICAL_VEVENT_COMPONENT));
      icalcomponent_free(root);
    }
    ++files;
  }
  if (error) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  std::printf("%zu files, %zu events\n", files, components);
  return 0;
}
