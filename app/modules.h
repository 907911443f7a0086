// Loading of generator modules for lsg-host: dlopen, then the module's ModuleDispatch
// with code 0, which registers its effects with the EffectManager. Called once per
// module at start-up; modules stay loaded until the process ends.
#ifndef LSG_APP_MODULES_H
#define LSG_APP_MODULES_H

#include <string>

// liblogsweep.so beside the running lsg-host (a build folder), or else in the module
// folder of the installed tree that lsg-host belongs to.
std::string DefaultModulePath();

// Loads `path` and registers its effects. False with one sentence in `error` for a
// missing file, a file that is not a shared library, unresolved symbols or a library
// without ModuleDispatch.
bool LoadModule(const std::string &path, std::string &error);

#endif
