#pragma once
// The silent print engine of this host: the calling window's page rendered through WebKit's print
// operation into a PDF for the print service to hand to the scheduler, without a dialog.
#include <memory>

#include "host/gtk/application.hpp"
#include "print/print_engine.hpp"

namespace host {

// Renders the calling document of `app`'s window; a call whose document no longer shows renders
// nothing. `app` outlives the engine.
std::shared_ptr<print::PrintEngine> make_webkit_print_engine(const Application& app);

}  // namespace host
