// A module whose entry point registers nothing: lsg-host must say so and end cleanly.
// Built by tests/reliability.cmake for tests/reliability_host.sh.
extern "C" __attribute__((visibility("default"))) int ModuleDispatch(int)
{
   return 1;
}
