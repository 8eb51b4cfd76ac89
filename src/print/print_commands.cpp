#include "print/print_commands.hpp"

namespace print {

void add_commands(host::CommandTable& /*table*/) {}

}  // namespace print
