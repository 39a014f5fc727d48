// The process entry: hands over to the shell's start-up with the desktop backend.
#include "lib/run.h"
#include "platform/gtk/gtk_backend.h"

int main() { halvix::shell::run([] { return halvix::platform::make_gtk_backend(); }); }
