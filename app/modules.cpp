// Module loading; see modules.h.
#include "modules.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace
{
const int kDispatchRegister = 0;

bool IsElfFile(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   char magic[4] = {0, 0, 0, 0};
   in.read(magic, sizeof magic);
   return in.gcount() == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}
}

std::string DefaultModulePath()
{
   std::error_code ec;
   const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
   if (ec)
      return "liblogsweep.so";
   const std::filesystem::path beside = exe.parent_path() / "liblogsweep.so";
   if (std::filesystem::exists(beside, ec))
      return beside.string();
   return (exe.parent_path() / LSG_BIN_TO_MODULE_DIR / "liblogsweep.so").lexically_normal().string();
}

bool LoadModule(const std::string &path, std::string &error)
{
   std::error_code ec;
   if (!std::filesystem::exists(path, ec))
   {
      error = "module '" + path + "' does not exist";
      return false;
   }
   if (!std::filesystem::is_regular_file(path, ec) || !IsElfFile(path))
   {
      error = "module '" + path + "' is not a shared library";
      return false;
   }
   // RTLD_NOW: a module with symbols that this host does not provide is refused here,
   // not when the missing function is first called. dlopen needs a path with a slash to
   // load this very file rather than search the library path.
   const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
   void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
   if (!handle)
   {
      const std::string why = dlerror();
      if (why.find("undefined symbol") != std::string::npos)
         error = "module '" + path + "' has unresolved symbols (" + why + ")";
      else
         error = "module '" + path + "' cannot be loaded (" + why + ")";
      return false;
   }
   using Dispatch = int (*)(int);
   auto dispatch = reinterpret_cast<Dispatch>(dlsym(handle, "ModuleDispatch"));
   if (!dispatch)
   {
      error = "module '" + path + "' does not export ModuleDispatch";
      dlclose(handle);
      return false;
   }
   // The handle is kept open: the registered effects' code lives in the module.
   dispatch(kDispatchRegister);
   return true;
}
