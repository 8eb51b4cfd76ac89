#include "update/update_commands.hpp"

namespace update {

void add_commands(host::CommandTable& /*table*/, const app::UpdateSettings& /*settings*/) {}

}  // namespace update
