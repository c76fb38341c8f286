// Process entry. The program reads neither its command line nor its
// environment: every start is the same.
#include "lib/run.hpp"

namespace harbourfox_desktop {
[[noreturn]] void main() { harbourfox_desktop_lib::run::run(); }
}  // namespace harbourfox_desktop

int main() { harbourfox_desktop::main(); }
