#pragma once
// The silent print engine of this host: the calling window's page rendered through WebKit's print
// operation into a PDF for the print service to hand to the scheduler, without a dialog.
#include <memory>

#include "print/print_engine.hpp"

namespace host {

std::shared_ptr<print::PrintEngine> make_webkit_print_engine();

}  // namespace host
