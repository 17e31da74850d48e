// The floor for starting a C++ process: write one JSON line and exit.
#include <iostream>

int main() {
  std::cout << "{\"status\":\"authorized\"}\n";
  return 0;
}
