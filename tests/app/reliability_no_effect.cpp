// A module whose entry point registers nothing: lsg-host must say so and end cleanly.
// Built by tests/app/app.cmake for the fault table of tests/app/app_test.cpp.
extern "C" __attribute__((visibility("default"))) int ModuleDispatch(int)
{
   return 1;
}
