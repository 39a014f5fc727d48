// Stands for a shell executable that loads the network module from beside itself: it names the
// module in its ".halvix.modules" section and its release in ".halvix.version", as the shell does.
[[gnu::used, gnu::section(".halvix.modules")]] static constexpr char kModules[] = HALVIX_NET_MODULE_FILE;
[[gnu::used, gnu::section(".halvix.version")]] static constexpr char kVersion[] = HALVIX_VERSION;

int main() { return 0; }
