// A module that needs a function no host provides (lsg-host must refuse to load it).
extern "C" int FunctionNoHostProvides(int);

extern "C" __attribute__((visibility("default"))) int ModuleDispatch(int code)
{
   return FunctionNoHostProvides(code);
}
