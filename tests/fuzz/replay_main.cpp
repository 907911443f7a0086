// Corpus replay driver: runs a fuzz target's LLVMFuzzerTestOneInput once over every file
// of the directories (or files) named on the command line. CTest uses it in the gcc builds,
// where libFuzzer is not available, so that the kept corpus and every crash input found
// stay regression tests in the native, sanitizer and 32-bit builds alike.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace fs = std::filesystem;

int main(int argc, char **argv)
{
   if (LLVMFuzzerInitialize)
      LLVMFuzzerInitialize(&argc, &argv);
   std::vector<fs::path> inputs;
   for (int i = 1; i < argc; ++i)
   {
      const fs::path p(argv[i]);
      if (fs::is_directory(p))
      {
         for (const auto &entry : fs::directory_iterator(p))
            // Dot files (.gitkeep of an empty folder) are not inputs.
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
               inputs.push_back(entry.path());
      }
      else if (fs::is_regular_file(p))
         inputs.push_back(p);
      else
      {
         std::fprintf(stderr, "replay: %s is neither a file nor a directory\n", argv[i]);
         return 2;
      }
   }
   // The slowest input is named at the end: each must stay far below libFuzzer's
   // -timeout, also on a slow machine under the sanitizers.
   double slowestSeconds = 0.0;
   std::string slowest;
   for (const fs::path &p : inputs)
   {
      std::ifstream file(p, std::ios::binary);
      const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
      // A broken promise aborts inside the call; the name printed last is the culprit.
      std::fprintf(stderr, "replay: %s (%zu bytes)\n", p.string().c_str(), bytes.size());
      const auto start = std::chrono::steady_clock::now();
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
      const double seconds =
         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (seconds >= slowestSeconds)
      {
         slowestSeconds = seconds;
         slowest = p.filename().string();
      }
   }
   std::printf("replay: %zu inputs, every promise kept; slowest %s, %.3f s\n", inputs.size(),
               slowest.c_str(), slowestSeconds);
   return 0;
}
