#include "scale/scale_commands.hpp"

namespace scale {

void add_commands(host::CommandTable& /*table*/, std::shared_ptr<ScaleState> /*state*/) {}

}  // namespace scale
