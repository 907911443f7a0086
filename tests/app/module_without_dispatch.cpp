// A shared library that is no module: it lacks ModuleDispatch (lsg-host must refuse it).
extern "C" int SomeOtherEntry(int code)
{
   return code;
}
