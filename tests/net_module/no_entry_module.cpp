// A loadable module that is not the network module: it lacks the entry point.
extern "C" __attribute__((visibility("default"))) int halvix_not_the_entry() { return 0; }
